#include "platform/VectorState.h"

#include <gtest/gtest.h>

#if defined(__x86_64__)
#include <cpuid.h>
#include <cstdint>
#include <optional>

namespace {

// Whether the processor keeps the upper halves of the vector registers in a non-initial
// state (XINUSE bit 2, read with XGETBV 1); empty where it cannot tell.
std::optional<bool> UpperStateInUse() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__builtin_cpu_supports("avx") || !__get_cpuid_count(0xD, 1, &a, &b, &c, &d) ||
        !(a & (1u << 2)))
        return std::nullopt;
    std::uint32_t low = 0, high = 0;
    asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(1));
    return (low & (1u << 2)) != 0;
}

TEST(VectorStateTest, TheUpperHalvesOfTheVectorRegistersEndCleared) {
    if (!UpperStateInUse())
        GTEST_SKIP() << "the processor does not report its vector state";
    // As library code may leave it on the user-interface thread, for the threads it starts.
    asm volatile("vpcmpeqb %%ymm0, %%ymm0, %%ymm0" ::: "xmm0");
    ASSERT_EQ(UpperStateInUse(), true);
    tarnwick::ClearUpperVectorState();
    EXPECT_EQ(UpperStateInUse(), false);
}

} // namespace
#endif
