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
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i)
            threads.emplace_back(init_rgb_to_yuv);
        for (std::thread &thread : threads)
            thread.join();
    }
};

testing::Environment *const concurrent_first_fill =
    testing::AddGlobalTestEnvironment(new ConcurrentFirstFill);

}  // namespace
