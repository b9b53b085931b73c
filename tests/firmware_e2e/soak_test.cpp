// A long run under random NACKs and a few unplug periods: over a thousand
// passes, each of them reports exactly what its own four channel reads saw.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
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

// A pass's result line as the console prints it, without its line end.
std::string result_text(PassResult result, std::uint32_t lux) {
  switch (result) {
    case PassResult::Lux: return "\"lux = " + std::to_string(lux) + "\"";
    case PassResult::Saturated: return "\"too bright: sensor saturated\"";
    case PassResult::NotResponding: return "\"sensor not responding\"";
  }
  return "?";
}

TEST(FirmwareSoak, ThousandPassesUnderRandomBusFaults) {
  QUILLON_REQUIRE_FIRMWARE();
  constexpr std::chrono::seconds kSoakLimit{55};
  // Channel 0 below the low threshold, so the interrupt and re-arm path runs
  // about every eight passes as well.
  const SimRun run = run_sim({"--counts", "1000,200", "--nack-rate", "0.05", "--seed", "7", "--unplug", "100,103",
                              "--unplug", "250,251.2", "--unplug", "400,400.6", "--time", "510", "--trace"},
                             kSoakLimit);
  ASSERT_EQ(run.process.status, kExitNormal) << run.process.describe();
  ASSERT_TRUE(run.console.ok()) << run.console.error;
  ASSERT_GE(run.console.complete_passes(), 1000U);

  const BusRun bus = split_passes(i2c_transactions(run.trace));
  ASSERT_FALSE(bus.bring_up.empty());
  EXPECT_EQ(run.console.id_read_ok, bus.bring_up[0].acked());
  ASSERT_EQ(bus.passes.size(), run.console.passes.size());

  // Every pass is checked; the first few that go wrong are reported, each
  // with what its bus bytes call for next to what the console printed.
  constexpr std::size_t kReportedBadPasses = 5;
  std::vector<std::string> bad;
  std::size_t faults = 0;
  std::size_t low = 0;
  for (std::size_t i = 0; i < bus.passes.size() && bad.size() < kReportedBadPasses; ++i) {
    const BusPass& p = bus.passes[i];
    const Pass& c = run.console.passes[i];
    std::string problem;
    auto expect = [&problem](bool ok, const std::string& what, const std::string& expected, const std::string& actual) {
      if (!ok)
        problem.append("\n    ").append(what).append(": expected ").append(expected).append(", actual ").append(actual);
    };
    if (p.transactions.size() < 4) {
      bad.push_back("pass " + std::to_string(i) + ": " + std::to_string(p.transactions.size()) +
                    " transactions, expected at least 4");
      continue;
    }
    bool reads_ok = true;
    std::uint32_t bytes[4] = {};
    for (std::size_t k = 0; k < 4; ++k) {
      const I2cTransaction& t = p.transactions[k];
      if (t.acked())
        expect(t.shape() == quiet_pass_shapes()[k], "read " + std::to_string(k), quiet_pass_shapes()[k], t.shape());
      reads_ok = reads_ok && t.acked() && t.received.size() == 1;
      if (reads_ok) bytes[k] = t.received[0];
    }
    const std::uint32_t count0 = bytes[1] * 256 + bytes[0];
    const std::uint32_t count1 = bytes[3] * 256 + bytes[2];
    std::string wanted;
    if (!reads_ok) {
      wanted = result_text(PassResult::NotResponding, 0);
      ++faults;
    } else if (count0 == 65535 || count1 == 65535) {
      wanted = result_text(PassResult::Saturated, 0);
    } else {
      wanted = result_text(PassResult::Lux, reference_lux(count0, count1));
    }
    const std::string printed = result_text(c.result, c.lux);
    expect(printed == wanted,
           "result (counts " + std::to_string(count0) + "," + std::to_string(count1) +
               (reads_ok ? ")" : ", a read refused)"),
           wanted, printed);
    if (i + 1 < bus.passes.size()) {
      if (!c.interrupt.has_value()) {
        problem += "\n    no interrupt line";
      } else {
        const std::vector<std::string>& shapes = *c.interrupt ? quiet_pass_shapes() : rearm_pass_shapes();
        expect(matches(p, shapes), "bus after \"interrupt = " + std::to_string(*c.interrupt) + "\"",
               ::testing::PrintToString(shapes), ::testing::PrintToString(p.shapes()));
        low += *c.interrupt ? 0 : 1;
      }
    }
    if (!problem.empty()) bad.push_back("pass " + std::to_string(i) + ":" + problem);
  }
  if (!bad.empty()) {
    std::string report;
    for (const std::string& b : bad) report += b + "\n";
    FAIL() << "bad passes (checking stops after " << kReportedBadPasses << "):\n" << report;
  }
  // 5 % per address byte, two in each read (write address, then read
  // address after the repeated START): a third of the passes lose a read.
  EXPECT_GT(faults, 250U);
  EXPECT_LT(faults, 450U);
  EXPECT_GT(low, 20U);
}

}  // namespace
}  // namespace quillon::e2e
