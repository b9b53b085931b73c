// The firmware built with auto-range and every sensor setting away from its
// default (gain 8x, 100 cycles, thresholds 1000/40000, 250 ms pause), on the
// simulated board under light that ramps and steps from darkness to far
// above the default build's ceiling (about 287 lux) and the chip's own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "bus_passes.h"
#include "quillon_sim.h"
#include "range_check.h"
#include "sim_trace.h"

namespace quillon::e2e {
namespace {

using test::range::BusEvent;
using test::range::Reading;
using test::range::Scene;
using test::range::Setting;

// The variant's settings, spelled out apart from its build.
const Setting kStartSetting{1, 100};   // 8x, TIMING 0x9C
const Setting kLeastSensitive{0, 64};  // 1x, TIMING 0xC0
constexpr double kPauseSeconds = 0.250;
const std::vector<std::string> kThresholdWrites = {"W 83 E8", "W 84 03", "W 85 40", "W 86 9C"};  // 1000, 40000

// Darkness, a ramp to 20000 lux, then steps across the whole range.
const Scene kScene(0, {{6, 0, false},
                       {40, 20000, true},
                       {46, 3000, false},
                       {52, 150, false},
                       {58, 0.5, false},
                       {64, 20000, false},
                       {70, 40, false},
                       {76, 0, false}});
constexpr double kRunSeconds = 82;

struct Observed {
  SimRun run;
  std::vector<I2cTransaction> transactions;
  std::vector<BusEvent> events;
  std::vector<Reading> all;     // every reading, those a step made void too
  std::vector<Reading> passes;  // the one each printed line comes from
};

const Observed& observed() {
  static const Observed o = [] {
    Observed x;
    std::vector<std::string> options{"--lux", "0", "--time", std::to_string(kRunSeconds), "--trace"};
    for (const std::string& item : kScene.items()) {
      options.push_back("--lux-at");
      options.push_back(item);
    }
    x.run = run_sim(options);
    x.transactions = i2c_transactions(x.run.trace);
    for (const I2cTransaction& t : x.transactions) {
      BusEvent e;
      e.seconds = t.seconds;
      if (t.read && t.sent.size() == 1 && t.received.size() == 1) {
        e.kind = BusEvent::Kind::Read;
        e.command = t.sent[0];
        e.value = t.received[0];
      } else if (!t.read && t.sent.size() == 2) {
        e.command = t.sent[0];
        e.value = t.sent[1];
      } else {
        continue;
      }
      x.events.push_back(e);
    }
    x.all = test::range::readings(x.events);
    // Each pass writes the thresholds after its line.
    x.passes = test::range::pass_readings(
        x.events, x.all, [](const BusEvent& e) { return e.kind == BusEvent::Kind::Write && e.command == 0x83; });
    return x;
  }();
  return o;
}

class FirmwareRange : public ::testing::Test {
 protected:
  void SetUp() override {
    QUILLON_REQUIRE_FIRMWARE();
    const Observed& o = observed();
    ASSERT_EQ(o.run.process.status, kExitNormal) << o.run.process.describe();
    ASSERT_TRUE(o.run.console.ok()) << o.run.console.error;
    ASSERT_GE(o.run.console.passes.size(), 60U);
    ASSERT_GE(o.passes.size(), o.run.console.complete_passes());
  }
};

// Each printed value comes from one integration wholly at one setting, lies
// within a few percent of the real-number lux of those counts, and within the
// light the scene had over that integration.
TEST_F(FirmwareRange, EveryValueIsTheLightOfOneIntegrationAtOneSetting) {
  const Observed& o = observed();
  std::size_t values = 0, at_settings[4] = {};
  for (std::size_t i = 0; i < o.run.console.complete_passes(); ++i) {
    const Pass& pass = o.run.console.passes[i];
    const Reading& r = o.passes[i];
    SCOPED_TRACE("pass " + std::to_string(i) + " at " + std::to_string(*r.seconds) + " s, " +
                 test::range::describe(r.setting) + ", counts " + std::to_string(r.ch0) + "," + std::to_string(r.ch1));
    EXPECT_EQ(r.mixed, "");
    if (pass.result != PassResult::Lux) continue;
    ++values;
    ++at_settings[r.setting.gain_index];
    const double real = test::range::real_lux(r.setting, r.ch0, r.ch1);
    EXPECT_NEAR(pass.lux, real, 1 + 0.02 * real) << "printed against the formula in real numbers";
    const double period = r.setting.cycles * 2.7e-3;
    const auto [lo, hi] = kScene.span(*r.seconds - 2 * period, *r.seconds);
    const double resolution = test::range::model_lux_per_count(r.setting);
    EXPECT_GE(pass.lux, lo * 0.97 - 1 - resolution) << "scene " << lo << ".." << hi << " lux";
    EXPECT_LE(pass.lux, hi * 1.03 + 1 + resolution) << "scene " << lo << ".." << hi << " lux";
  }
  EXPECT_GE(values, 50U);
  // Darkness, office light and daylight each had their gain.
  for (unsigned gain = 0; gain < 4; ++gain) EXPECT_GT(at_settings[gain], 0U) << "gain index " << gain;
  // No reading at all, voided by a step or not, mixed two settings.
  for (const Reading& r : o.all) EXPECT_EQ(r.mixed, "") << "at " << *r.seconds << " s";
}

// "too bright" only where the least sensitive setting saturates, which the
// model's light reaches above about 10600 lux.
TEST_F(FirmwareRange, TooBrightOnlyAboveTheCeilingOfTheLeastSensitiveSetting) {
  const Observed& o = observed();
  const double ceiling = test::range::model_ceiling(kLeastSensitive);
  std::size_t too_bright = 0;
  for (std::size_t i = 0; i < o.run.console.complete_passes(); ++i) {
    const Reading& r = o.passes[i];
    const auto [lo, hi] = kScene.span(*r.seconds - 2 * r.setting.cycles * 2.7e-3, *r.seconds);
    if (o.run.console.passes[i].result == PassResult::Saturated) {
      ++too_bright;
      EXPECT_EQ(test::range::describe(r.setting), test::range::describe(kLeastSensitive)) << "pass " << i;
      EXPECT_GE(hi, ceiling * 0.97) << "pass " << i << " at " << *r.seconds << " s";
    } else {
      EXPECT_LT(lo, ceiling * 1.03) << "pass " << i << " at " << *r.seconds << " s printed a value";
    }
  }
  EXPECT_GE(too_bright, 5U);
}

// Where the light holds still, the setting does too once it has found it.
TEST_F(FirmwareRange, ASteadyLightKeepsItsSetting) {
  const Observed& o = observed();
  constexpr double kSettle = 3.0;  // a pass with every step it may need
  std::size_t checked = 0;
  for (const auto& [from, to] : kScene.plateaus(5.0)) {
    std::optional<Setting> held;
    for (const Reading& r : o.all) {
      if (*r.seconds < from + kSettle || *r.seconds >= std::min(to, kRunSeconds)) continue;
      if (!held) held = r.setting;
      EXPECT_EQ(test::range::describe(r.setting), test::range::describe(*held))
          << "at " << *r.seconds << " s, light " << kScene.at(*r.seconds) << " lux held from " << from << " s";
      ++checked;
    }
  }
  EXPECT_GE(checked, 40U);
}

// The build's settings reach the bus: the first set-up programs 8x and 100
// cycles, every pass writes the thresholds 1000 and 40000 whatever the
// setting, and a pass without a step is followed by the 250 ms pause.
TEST_F(FirmwareRange, TheBuildsSettingsReachTheBus) {
  const Observed& o = observed();
  const std::vector<std::string> s = shapes(o.transactions);
  ASSERT_GE(s.size(), 20U);
  const std::vector<std::string> bring_up = {"R D2", "W 80 01", "W 81 9C", "W 80 03", "W 82 18", "W 87 01"};
  EXPECT_EQ(std::vector<std::string>(s.begin(), s.begin() + 6), bring_up);
  EXPECT_EQ(test::range::describe(o.all.at(0).setting), test::range::describe(kStartSetting));
  std::size_t threshold_bursts = 0, pauses = 0;
  for (std::size_t i = 0; i + 4 <= s.size(); ++i) {
    if (s[i] != "W 83 E8" && s[i].rfind("W 83", 0) == 0) ADD_FAILURE() << "threshold write " << s[i];
    if (s[i] != kThresholdWrites[0]) continue;
    ++threshold_bursts;
    const auto at = s.begin() + static_cast<std::ptrdiff_t>(i);
    EXPECT_EQ(std::vector<std::string>(at, at + 4), kThresholdWrites);
    // The pass's last transfer, then its first read after the pause.
    std::size_t last = i + 3;
    if (last + 2 < s.size() && s[last + 1].rfind("W E1", 0) == 0) last += 2;  // re-arm
    if (last + 1 < s.size() && s[last + 1] == "R D4") {
      const double gap = o.transactions[last + 1].seconds - o.transactions[last].seconds;
      EXPECT_NEAR(gap, kPauseSeconds, 0.003) << "after transaction " << last;
      ++pauses;
    }
  }
  EXPECT_GE(threshold_bursts, 60U);
  EXPECT_GE(pauses, 50U);
}

// In the dark the variant runs at its most sensitive setting, where a chip
// back in its power-on state reads 0 and asks for no step: the sensor loses
// its supply in the pause there (passes 0.255 s apart from 2.92 s), or in the
// wait after the first pass's step to 16x (2.62 s to 2.92 s). A pass within
// two of its return reports it, a set-up follows, and the light that comes on
// at 5 s is read.
TEST(FirmwareRangeUnplug, ASensorBackInItsPowerOnStateIsSetUpAgainAtTheMostSensitiveSetting) {
  QUILLON_REQUIRE_FIRMWARE();
  struct Window {
    const char* unplug;
    std::size_t first_pass_back;
  };
  for (const Window& w : {Window{"4.25,4.40", 6}, Window{"2.65,2.85", 0}}) {
    SCOPED_TRACE(std::string("unplugged ") + w.unplug);
    const SimRun run = run_sim({"--lux", "0", "--lux-at", "5:100", "--unplug", w.unplug, "--time", "9"});
    ASSERT_EQ(run.process.status, kExitNormal) << run.process.describe();
    ASSERT_TRUE(run.console.ok()) << run.console.error;
    const std::vector<Pass>& passes = run.console.passes;
    ASSERT_GE(passes.size(), w.first_pass_back + 8) << run.process.out;
    std::size_t reported = passes.size();
    for (std::size_t i = w.first_pass_back; i < w.first_pass_back + 2 && reported == passes.size(); ++i) {
      if (passes[i].result == PassResult::NotResponding) reported = i;
    }
    ASSERT_LT(reported, passes.size()) << run.process.out;
    EXPECT_TRUE(passes[reported].set_up_line_after);
    for (std::size_t i = passes.size() - 4; i + 1 < passes.size(); ++i) {
      EXPECT_EQ(passes[i].result, PassResult::Lux) << "pass " << i;
      EXPECT_NEAR(passes[i].lux, 100, 5) << "pass " << i;
    }
  }
}

}  // namespace
}  // namespace quillon::e2e
