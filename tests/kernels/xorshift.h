// A small deterministic generator for the kernel tests' random neighbourhoods and codes.
#ifndef LUMNEX_TESTS_KERNELS_XORSHIFT_H
#define LUMNEX_TESTS_KERNELS_XORSHIFT_H

#include <cstdint>

// Marsaglia's 32-bit xorshift; seed must not be 0.
class Xorshift {
public:
    explicit Xorshift(uint32_t seed) : state_(seed) {}
    uint32_t operator()()
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }

private:
    uint32_t state_;
};

#endif // LUMNEX_TESTS_KERNELS_XORSHIFT_H
