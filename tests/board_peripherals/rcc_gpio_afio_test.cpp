// Register behaviour of the board's clock and pin models: RCC, GPIO, AFIO;
// and the order the bus models release their wire edges in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_board.h"
#include "peripherals/afio.h"
#include "peripherals/bus_edges.h"
#include "peripherals/gpio.h"
#include "peripherals/rcc.h"

namespace quillon::sim::test {
namespace {

// RCC registers, as the firmware writes them.
constexpr std::uint32_t kCr = 0x00, kCfgr = 0x04, kAhbenr = 0x14, kCsr = 0x24;
constexpr std::uint32_t kCfgr72MHz = 0x001D'0400;  // PLL from HSE x9, APB1 /2

struct RccFixture : ::testing::Test {
  FakeBoard port;
  Rcc rcc{port, HseSource::kCrystal, [] {}};
  void at(Picoseconds t) {
    port.t = t;
    rcc.advance_to(t);
  }
};

TEST_F(RccFixture, ResetValues) {
  EXPECT_EQ(rcc.read(kCr, 4), 0x83u);  // HSI on and ready, trim 16
  EXPECT_EQ(rcc.read(kCfgr, 4), 0u);
  EXPECT_EQ(rcc.read(kAhbenr, 4), 0x14u);
  EXPECT_EQ(rcc.read(kCsr, 4), 0x0C00'0000u);
  EXPECT_EQ(rcc.hclk_hz(), 8'000'000u);
}

TEST_F(RccFixture, CrystalStartsAfterItsStartupTime) {
  rcc.write(kCr, 4, rcc.read(kCr, 4) | Rcc::kHseOn);
  at(Rcc::kHseStartup - 1);
  EXPECT_FALSE(rcc.read(kCr, 4) & Rcc::kHseRdy);
  EXPECT_EQ(rcc.next_event(), Rcc::kHseStartup);
  at(Rcc::kHseStartup);
  EXPECT_TRUE(rcc.read(kCr, 4) & Rcc::kHseRdy);
}

TEST(Rcc, HseStartsOnlyWithTheBypassSettingItsSourceNeeds) {
  struct Case {
    HseSource source;
    bool bypass;
    bool starts;
  };
  for (Case c : {Case{HseSource::kCrystal, false, true}, Case{HseSource::kCrystal, true, false},
                 Case{HseSource::kExternal, false, false}, Case{HseSource::kExternal, true, true},
                 Case{HseSource::kNone, false, false}, Case{HseSource::kNone, true, false}}) {
    FakeBoard port;
    Rcc rcc{port, c.source, [] {}};
    if (c.bypass) rcc.write(kCr, 4, rcc.read(kCr, 4) | Rcc::kHseByp);  // while HSE is off, as the manual asks
    rcc.write(kCr, 4, rcc.read(kCr, 4) | Rcc::kHseOn);
    rcc.advance_to(10 * Rcc::kHseStartup);
    const bool ready = (rcc.read(kCr, 4) & Rcc::kHseRdy) != 0;
    EXPECT_EQ(ready, c.starts) << "source " << static_cast<int>(c.source) << ", HSEBYP " << c.bypass;
    EXPECT_TRUE(port.problems.empty()) << port.problems.front();
  }
}

TEST_F(RccFixture, SwitchToAnUnreadyPllCompletesWhenItLocksAndInUseClocksCannotStop) {
  rcc.write(kCfgr, 4, kCfgr72MHz);
  rcc.write(kCr, 4, rcc.read(kCr, 4) | Rcc::kHseOn | Rcc::kPllOn);  // PLL on before HSE runs
  rcc.write(kCfgr, 4, kCfgr72MHz | 2);                              // SW = PLL
  EXPECT_EQ(rcc.read(kCfgr, 4) & 0xC, 0u);                          // SWS still HSI
  // Looked at late, the lock time still counts from the HSE start.
  at(Rcc::kHseStartup + Rcc::kPllLock + 50 * kUs);
  EXPECT_EQ(rcc.read(kCfgr, 4) & 0xC, 0x8u);
  EXPECT_EQ(rcc.hclk_hz(), 72'000'000u);
  EXPECT_EQ(rcc.pclk1_hz(), 36'000'000u);
  EXPECT_EQ(rcc.pclk2_hz(), 72'000'000u);
  rcc.write(kCr, 4, 0x83);  // try to stop HSE and the PLL
  EXPECT_EQ(rcc.read(kCr, 4) & (Rcc::kHseOn | Rcc::kPllOn), Rcc::kHseOn | Rcc::kPllOn);
  rcc.write(kCfgr, 4, (kCfgr72MHz & ~(0xFU << 18)) | 2);  // PLLMUL while the PLL runs
  EXPECT_EQ(rcc.hclk_hz(), 72'000'000u);
  ASSERT_EQ(port.problems.size(), 1u);
  EXPECT_NE(port.problems[0].find("PLL configuration written while the PLL is on"), std::string::npos);
}

struct GpioFixture : ::testing::Test {
  FakeBoard port;
  bool clock = true;
  bool pa8 = true;
  GpioPort gpio{'A', port, [this] { return clock; },
                [this](unsigned pin) -> std::optional<bool> {
                  if (pin == 8) return pa8;
                  return std::nullopt;
                }};
};

TEST_F(GpioFixture, InputsPullsOutputsAndAlternateModes) {
  EXPECT_EQ(gpio.read(0x04, 4), 0x4444'4444u);  // CRH reset: floating inputs
  gpio.write(0x04, 4, 0x4444'4448);             // PA8 input with pull
  gpio.write(0x10, 4, 1U << 8);                 // BSRR: pull-up
  gpio.write(0x00, 4, 0x8444'4B4A);             // PA0, PA2 alternate push-pull; PA7 input with pull
  EXPECT_TRUE(gpio.alternate(2, false));
  EXPECT_FALSE(gpio.alternate(2, true));
  EXPECT_TRUE(gpio.read(0x08, 4) & (1U << 8));  // PA8 driven high
  pa8 = false;
  EXPECT_FALSE(gpio.read(0x08, 4) & (1U << 8));
  EXPECT_FALSE(gpio.read(0x08, 4) & (1U << 7));  // pull-down (ODR 0), nothing attached
  gpio.write(0x10, 4, (1U << 7) | (1U << 23));   // set and reset PA7: set wins
  EXPECT_TRUE(gpio.read(0x08, 4) & (1U << 7));
  gpio.write(0x14, 4, 1U << 7);  // BRR
  EXPECT_EQ(gpio.odr(), 1U << 8);
}

TEST_F(GpioFixture, WithoutItsClockThePortIgnoresWritesAndReadsZero) {
  clock = false;
  gpio.write(0x04, 4, 0x4444'4448);
  EXPECT_EQ(gpio.read(0x04, 4), 0u);
  clock = true;
  EXPECT_EQ(gpio.read(0x04, 4), 0x4444'4444u);
  EXPECT_EQ(port.problems.size(), 1u);
}

TEST_F(GpioFixture, LockSequenceFreezesTheConfiguration) {
  for (std::uint32_t v : {0x1'0100U, 0x0'0100U, 0x1'0100U}) gpio.write(0x18, 4, v);
  EXPECT_EQ(gpio.read(0x18, 4), 0x1'0100u);
  gpio.write(0x04, 4, 0x4444'444B);  // PA8 is locked
  EXPECT_EQ(gpio.read(0x04, 4) & 0xF, 0x4u);
}

TEST(Afio, SwjConfigIsWriteOnlyAndRemapNeedsTheClock) {
  FakeBoard port;
  bool clock = false;
  Afio afio{port, [&] { return clock; }};
  afio.write(0x04, 4, Afio::kI2c1Remap);
  EXPECT_FALSE(afio.i2c1_remapped());
  clock = true;
  afio.write(0x04, 4, (2U << Afio::kSwjCfgShift) | Afio::kI2c1Remap);
  EXPECT_TRUE(afio.i2c1_remapped());
  // SWJ_CFG reads back undefined, never what was written: writing the read
  // value back is a reserved setting, and reported.
  const std::uint32_t mapr = afio.read(0x04, 4);
  EXPECT_EQ(mapr & ~(7U << Afio::kSwjCfgShift), Afio::kI2c1Remap);
  EXPECT_NE((mapr >> Afio::kSwjCfgShift) & 7U, 2u);
  EXPECT_EQ(afio.swj_cfg(), 2u);
  EXPECT_EQ(port.problems.size(), 1u);  // the write without the clock
  afio.write(0x04, 4, mapr | Afio::kI2c1Remap);
  ASSERT_EQ(port.problems.size(), 2u);
  EXPECT_NE(port.problems[1].find("SWJ_CFG written with the reserved value"), std::string::npos) << port.problems[1];
  // Masked and set again, as a read-modify-write must: no report.
  afio.write(0x04, 4, (mapr & ~(7U << Afio::kSwjCfgShift)) | (2U << Afio::kSwjCfgShift));
  EXPECT_EQ(port.problems.size(), 2u);
}

// Edges come out in time order, those at the same time in the order they
// were scheduled; a cut transfer drops only what lies after the cut; an edge
// that does not change its wire is left out.
TEST(EdgeQueue, ReleasesInTimeThenScheduleOrderAndCancelsOnlyAfterTheCut) {
  EdgeQueue q;
  q.schedule(Wire::Sda, false, 300);
  q.schedule(Wire::Scl, false, 100);
  q.schedule(Wire::Sda, true, 500);
  q.schedule(Wire::Scl, true, 300);  // after the SDA fall at the same time
  q.schedule(Wire::Scl, true, 350);  // SCL is high already by then: no edge
  q.schedule(Wire::Scl, false, 400);
  q.cancel_after(400);  // drops the SDA rise at 500
  q.release_until(1000);
  const std::vector<Edge> edges = q.take();
  std::string seen;
  for (const Edge& e : edges) {
    seen += (e.w == Wire::Scl ? "SCL" : "SDA") + std::string(e.level ? "+" : "-") + std::to_string(e.at) + " ";
  }
  EXPECT_EQ(seen, "SCL-100 SDA-300 SCL+300 SCL-400 ");
}

}  // namespace
}  // namespace quillon::sim::test
