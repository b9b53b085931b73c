// Register behaviour of the core's SysTick timer: counting, reload, flags.
#include <gtest/gtest.h>

#include "core/systick.h"

namespace quillon::sim::test {
namespace {

TEST(SysTick, CountsDownReloadsAndFlags) {
  SysTick st;
  st.write(0x4, 99, Cycles{0});  // reload: period 100
  st.write(0x8, 0, Cycles{0});   // clear
  st.write(0x0, SysTick::kCsrEnable | SysTick::kCsrClkSource | SysTick::kCsrTickInt, Cycles{0});
  EXPECT_EQ(st.read(0x8, Cycles{1}), 99u);  // the first count reloads
  EXPECT_EQ(st.read(0x8, Cycles{100}), 0u);
  EXPECT_EQ(st.next_wrap(), Cycles{100});
  EXPECT_TRUE(st.catch_up(Cycles{350}));  // zeros at 100, 200, 300
  EXPECT_EQ(st.wraps(), 3u);
  EXPECT_EQ(st.measured_period(), Cycles{100});
  EXPECT_TRUE(st.read(0x0, Cycles{350}) & SysTick::kCsrCountFlag);
  EXPECT_FALSE(st.read(0x0, Cycles{350}) & SysTick::kCsrCountFlag);  // cleared by the read
  st.write(0x0, SysTick::kCsrEnable, Cycles{350});                   // HCLK/8, no interrupt, from 50 left
  EXPECT_FALSE(st.catch_up(Cycles{350 + 8 * 50 + 8 * 100}));
  EXPECT_EQ(st.measured_period(), Cycles{800});
}

}  // namespace
}  // namespace quillon::sim::test
