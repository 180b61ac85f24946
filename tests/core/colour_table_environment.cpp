// Before any test runs, several threads fill the colour table at once, as embedding programs
// may; the fill test then checks every entry of the result.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <lumnex/hq4x.h>

namespace {

class ConcurrentFirstFill : public testing::Environment {
public:
    void SetUp() override
    {
#ifdef LUMNEX_TESTS_WITHOUT_THREADS
        init_rgb_to_yuv(); // this build cannot start threads
#else
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i)
            threads.emplace_back(init_rgb_to_yuv);
        for (std::thread &thread : threads)
            thread.join();
#endif
    }
};

testing::Environment *const concurrent_first_fill = testing::AddGlobalTestEnvironment(new ConcurrentFirstFill);

} // namespace
