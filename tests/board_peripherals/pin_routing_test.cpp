// Which of the bus pins have a peripheral behind them in alternate-function
// mode, as AFIO_MAPR routes them.
#include <gtest/gtest.h>

#include "fake_board.h"
#include "peripherals/afio.h"

namespace quillon::sim::test {
namespace {

constexpr std::uint32_t MAPR = 0x04;
constexpr std::uint32_t I2C1_REMAP = 1u << 1, USART2_REMAP = 1u << 3;

TEST(PinRouting, I2c1AndUsart2PinsFollowTheRemapBits) {
  struct Case {
    std::uint32_t mapr;
    bool pb6_7, pb8_9, pa2_3;
  };
  for (const Case& c :
       {Case{0, true, false, true}, Case{I2C1_REMAP, false, true, true}, Case{USART2_REMAP, true, false, false}}) {
    SCOPED_TRACE(c.mapr);
    FakeBoard board;
    Afio afio(board, [] { return true; });
    int changes = 0;
    afio.set_listener([&] { ++changes; });
    afio.write(MAPR, 4, c.mapr);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(afio.alternate_routed('B', 6), c.pb6_7);
    EXPECT_EQ(afio.alternate_routed('B', 7), c.pb6_7);
    EXPECT_EQ(afio.alternate_routed('B', 8), c.pb8_9);
    EXPECT_EQ(afio.alternate_routed('B', 9), c.pb8_9);
    EXPECT_EQ(afio.alternate_routed('A', 2), c.pa2_3);
    EXPECT_TRUE(afio.alternate_routed('C', 13));  // no modelled peripheral: not judged
  }
}

}  // namespace
}  // namespace quillon::sim::test
