// The independent watchdog model: its keys, the write access to PR and RLR,
// and when it resets the chip on the LSI's whole range.
#include <gtest/gtest.h>

#include "fake_board.h"
#include "peripherals/iwdg.h"

namespace quillon::sim::test {
namespace {

constexpr std::uint32_t kKr = 0x0, kPr = 0x4, kRlr = 0x8;

// Started, then PR and RLR programmed after the access key, as firmware does.
void start(Iwdg& w, std::uint32_t pr, std::uint32_t rlr) {
  w.write(kKr, 4, Iwdg::kKeyStart);
  w.write(kKr, 4, Iwdg::kKeyEnableAccess);
  w.write(kPr, 4, pr);
  w.write(kRlr, 4, rlr);
  w.write(kKr, 4, Iwdg::kKeyReload);
}

struct LsiCase {
  std::uint32_t lsi_hz;
  double seconds;  // /64, reload 2499: 2500 counts of 64 LSI periods
};

class IwdgLsi : public ::testing::TestWithParam<LsiCase> {};

TEST_P(IwdgLsi, ResetsRlrPlusOneCountsAfterTheLastRefresh) {
  FakeBoard board;
  Iwdg w(board, GetParam().lsi_hz);
  EXPECT_EQ(w.next_event(), kNever) << "stopped until the start key";
  start(w, 4, 2499);
  const Picoseconds expected = Picoseconds{2500} * 64 * kPsPerSecond / GetParam().lsi_hz;
  EXPECT_NEAR(static_cast<double>(expected) / 1e12, GetParam().seconds, 1e-4);
  EXPECT_EQ(w.next_event(), expected);
  board.t = expected - kMs;  // refreshed 1 ms before the end: a full period again
  EXPECT_FALSE(w.expired(board.t));
  w.write(kKr, 4, Iwdg::kKeyReload);
  EXPECT_EQ(w.next_event(), board.t + expected);
  EXPECT_TRUE(w.expired(board.t + expected));
  EXPECT_TRUE(board.problems.empty()) << board.problems.front();
}

INSTANTIATE_TEST_SUITE_P(Range, IwdgLsi,
                         ::testing::Values(LsiCase{30'000, 5.3333}, LsiCase{40'000, 4.0}, LsiCase{60'000, 2.6667}),
                         [](const ::testing::TestParamInfo<LsiCase>& p) {
                           return "lsi_" + std::to_string(p.param.lsi_hz);
                         });

TEST(Iwdg, PrescalerAndReloadTakeWritesOnlyAfterTheAccessKeyAndReportOthers) {
  FakeBoard board;
  Iwdg w(board, 40'000);
  w.write(kPr, 4, 6);
  w.write(kRlr, 4, 100);
  EXPECT_EQ(w.read(kPr, 4), 0U);
  EXPECT_EQ(w.read(kRlr, 4), 0xFFFU);
  EXPECT_TRUE(board.problem_mentions("PR written without the key 0x5555"));
  EXPECT_TRUE(board.problem_mentions("RLR written without the key 0x5555"));
  w.write(kKr, 4, Iwdg::kKeyEnableAccess);
  w.write(kPr, 4, 6);
  w.write(kKr, 4, Iwdg::kKeyReload);  // any other key closes the access again
  w.write(kRlr, 4, 100);
  EXPECT_EQ(w.read(kPr, 4), 6U);
  EXPECT_EQ(w.read(kRlr, 4), 0xFFFU);
  EXPECT_TRUE(board.problem_mentions("reload key 0xAAAA before the watchdog was started"));
  w.write(kKr, 4, 0x1234);
  EXPECT_TRUE(board.problem_mentions("KR written with 0x1234, not a key"));
}

TEST(Iwdg, OnceStartedNoKeyStopsIt) {
  FakeBoard board;
  Iwdg w(board, 40'000);
  w.write(kKr, 4, Iwdg::kKeyStart);
  // Reset values: /4, reload 0xFFF: 4096 x 4 / 40 kHz.
  EXPECT_EQ(w.next_event(), static_cast<Picoseconds>(4096) * 4 * kPsPerSecond / 40'000);
  w.write(kKr, 4, Iwdg::kKeyEnableAccess);
  w.write(kKr, 4, 0);
  EXPECT_TRUE(w.running());
}

}  // namespace
}  // namespace quillon::sim::test
