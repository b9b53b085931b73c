// A long run under random NACKs and power losses: over a thousand passes,
// each reports its own reads of a configured sensor or the fault, and every
// fault is followed by a new set-up and, within a few passes, the scene's value.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bus_passes.h"
#include "quillon_sim.h"

namespace quillon::e2e {
namespace {

// Lux at gain index 2 (counts / 16) and 148 cycles, worked out here on its
// own: the ratio channel1/channel0 in 1/512, rounded, picks the segment.
std::uint32_t reference_lux(std::uint32_t count0, std::uint32_t count1) {
  const std::uint32_t ch0 = count0 / 16;
  const std::uint32_t ch1 = count1 / 16;
  const std::uint32_t ratio = ch0 == 0 ? 0 : ((ch1 * 1024 / ch0) + 1) / 2;
  struct Segment {
    std::uint32_t bound, b, m;
  };
  static constexpr Segment kSegments[] = {
      {154, 0x2148, 0x3D71}, {195, 0x2A37, 0x5B30}, {230, 0x18EF, 0x2DB9}, {276, 0x0FDF, 0x199A}};
  for (const Segment& s : kSegments) {
    if (ratio <= s.bound) return (ch0 * s.b - ch1 * s.m + 0x8000) >> 16;
  }
  return 0;
}

// Random unplug windows (the sensor loses its supply): start and length drawn
// from a fixed seed. Each is longer than the longest quiet gap on the bus
// (the 500 ms pause), so some transfer sees it; a power loss that no transfer
// sees cannot be told from the bus without extra reads.
std::vector<std::pair<double, double>> unplug_windows(std::size_t n, double from, double to) {
  std::mt19937 random(2581);
  std::uniform_real_distribution<double> start(from, to);
  std::uniform_real_distribution<double> length(0.6, 3.0);
  std::vector<std::pair<double, double>> windows;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = start(random);
    windows.emplace_back(t, t + length(random));
  }
  std::sort(windows.begin(), windows.end());
  return windows;
}

// Data bytes (1-based over the run, command bytes included) the sensor
// refuses: n of them between `from` and `to`, from a fixed seed.
std::vector<std::uint64_t> refused_data_bytes(std::size_t n, std::uint64_t from, std::uint64_t to) {
  std::mt19937 random(4711);
  std::uniform_int_distribution<std::uint64_t> byte(from, to);
  std::vector<std::uint64_t> bytes;
  for (std::size_t i = 0; i < n; ++i) bytes.push_back(byte(random));
  return bytes;
}

TEST(FirmwareSoak, ThousandPassesUnderRandomBusFaults) {
  QUILLON_REQUIRE_FIRMWARE();
  constexpr std::chrono::seconds kSoakLimit{55};
  constexpr double kRunSeconds = 1200;
  // Channel 0 below the low threshold, so the interrupt and re-arm path runs
  // about every eight passes as well. Refused addresses at random (the set-up
  // writes among them), refused data bytes at random and power losses. (A
  // held data line is met by the table of bus faults: its bus clear and retry
  // change the number of transactions a bus call makes, which this check
  // counts on.)
  std::vector<std::string> options = {
      "--counts", "1000,200", "--nack-rate", "0.02", "--seed", "7", "--time", std::to_string(kRunSeconds), "--trace"};
  const auto windows = unplug_windows(8, 10, kRunSeconds - 60);
  for (const auto& [from, to] : windows) {
    options.insert(options.end(), {"--unplug", std::to_string(from) + "," + std::to_string(to)});
  }
  for (const std::uint64_t byte : refused_data_bytes(30, 200, 12000)) {
    options.insert(options.end(), {"--nack-byte", std::to_string(byte)});
  }
  const SimRun run = run_sim(options, kSoakLimit);
  ASSERT_EQ(run.process.status, kExitNormal) << run.process.describe();
  ASSERT_TRUE(run.console.ok()) << run.console.error;
  ASSERT_GE(run.console.complete_passes(), 1000U);

  const auto refused = std::count_if(run.trace.begin(), run.trace.end(), [](const std::string& line) {
    return line.find("data nack on") != std::string::npos;
  });
  EXPECT_EQ(refused, 30) << "refused data bytes the run met";

  const BusRun bus = split_by_console(i2c_transactions(run.trace), run.console);
  ASSERT_EQ(bus.bring_up.size(), kBringUpTransactions);
  EXPECT_EQ(run.console.id_read_ok, bus.bring_up[0].acked());
  ASSERT_EQ(bus.passes.size(), run.console.passes.size());

  std::size_t faults = 0;
  std::size_t low = 0;
  std::vector<std::size_t> sound;  // passes that printed the scene's value
  // Every pass is checked (each failure names it, expected next to actual),
  // but only the first few bad ones are reported: one fault can spoil many.
  constexpr int kReportedFailures = 5;
  const ::testing::TestResult& result = *::testing::UnitTest::GetInstance()->current_test_info()->result();
  for (std::size_t i = 0; i < bus.passes.size(); ++i) {
    if (result.total_part_count() >= kReportedFailures) {
      FAIL() << "checking stopped at pass " << i << " of " << bus.passes.size() << " after the failures above";
    }
    const BusPass& p = bus.passes[i];
    const Pass& c = run.console.passes[i];
    ASSERT_GE(p.transactions.size(), 4U) << "pass " << i;
    bool reads_ok = true;
    std::uint32_t bytes[4] = {};
    for (std::size_t k = 0; k < 4; ++k) {
      const I2cTransaction& t = p.transactions[k];
      reads_ok = reads_ok && t.acked() && t.received.size() == 1;
      if (reads_ok) bytes[k] = t.received[0];
    }
    const std::uint32_t count0 = bytes[1] * 256 + bytes[0];
    const std::uint32_t count1 = bytes[3] * 256 + bytes[2];
    if (!reads_ok || !p.set_up_acked) {
      EXPECT_EQ(c.result, PassResult::NotResponding) << "pass " << i;
      ++faults;
    } else {
      // No fabricated line: a configured sensor's reading is the scene's.
      EXPECT_EQ(count0, 1000U) << "pass " << i << " at " << p.start;
      EXPECT_EQ(count1, 200U) << "pass " << i << " at " << p.start;
      EXPECT_EQ(c.result, PassResult::Lux) << "pass " << i;
      EXPECT_EQ(c.lux, reference_lux(count0, count1)) << "pass " << i;
      sound.push_back(i);
    }
    if (i + 1 < bus.passes.size()) {
      ASSERT_TRUE(c.interrupt.has_value()) << "pass " << i;
      const std::vector<std::string>& expected = *c.interrupt ? quiet_pass_shapes() : rearm_pass_shapes();
      EXPECT_TRUE(matches(p, expected)) << "pass " << i << ": " << ::testing::PrintToString(p.shapes());
      low += *c.interrupt ? 0U : 1U;
      // A line at least every ~2 s: a pass, or the set-up line before a
      // set-up of 2.45 s.
      EXPECT_LE(bus.passes[i + 1].start - p.start, 2.5) << "pass " << i;
      // The set-up line comes again after a faulty pass whose own set-up had
      // gone through; a retry after a failed set-up repeats nothing.
      const bool faulty = !p.acked() || !p.set_up_acked;
      EXPECT_EQ(c.set_up_line_after, faulty && p.set_up_acked) << "pass " << i;
    }
  }

  // Every fault recovered: each faulty pass is followed within a few passes
  // by one with the scene's value, and so is the end of every power loss.
  constexpr std::size_t kFewPasses = 6;
  for (std::size_t i = 0; i + kFewPasses < bus.passes.size(); ++i) {
    const auto next_sound = std::upper_bound(sound.begin(), sound.end(), i);
    ASSERT_NE(next_sound, sound.end()) << "pass " << i;
    EXPECT_LE(*next_sound - i, kFewPasses) << "pass " << i << " at " << bus.passes[i].start;
  }
  for (const auto& [from, to] : windows) {
    bool seen = false;
    for (std::size_t i : sound) seen = seen || (bus.passes[i].start >= to && bus.passes[i].start < to + 8);
    EXPECT_TRUE(seen) << "no sound pass within 8 s after the power loss " << from << " to " << to;
  }

  std::size_t failed_set_ups = 0;
  for (const BusSetUp& s : bus.set_ups) {
    if (s.transactions.size() < kSetUpWrites) {
      EXPECT_EQ(&s, &bus.set_ups.back()) << "only the run's end cuts a set-up short";
      continue;
    }
    for (std::size_t k = 0; k < kSetUpWrites; ++k) {
      if (s.transactions[k].acked()) {
        EXPECT_EQ(s.transactions[k].shape(), set_up_shapes()[k]) << "set-up after pass " << s.after_pass;
      }
    }
    failed_set_ups += s.acked() ? 0U : 1U;
  }
  // 2 % per address byte, two in each read and one in each write: about one
  // pass in six loses a read, one set-up in ten a write.
  EXPECT_GT(faults, 100U);
  EXPECT_LT(faults, 300U);
  EXPECT_GT(failed_set_ups, 5U);
  EXPECT_GT(low, 20U);
}

}  // namespace
}  // namespace quillon::e2e
