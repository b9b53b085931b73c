// quillon-pi-sim under a light schedule: the lux lines follow the light.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pi_sim_run.h"

namespace quillon::test {
namespace {

// The first pass reads at 2.45 s of sensor time (the 2 s power-up wait and
// the 450 ms first integration), then one every 500 ms: the passes up to
// 3.95 s see 100 lux, the one at 4.45 s may integrate across the step at 4 s,
// and every later one sees 250 lux.
TEST(PiSimLight, TheLuxLinesFollowAStepInTheLight) {
  PiSimRun run({"QUILLON_SIM_LUX=100", "QUILLON_SIM_LUX_AT=4:250"});
  ASSERT_TRUE(run.wait_for_pass_lines(14));
  const std::vector<std::string> lines = run.pass_lines();  // before the stop lines
  run.stop();
  const std::string dim = "lux = 100 \r\n", bright = "lux = 250 \r\n";
  for (std::size_t i = 0; i < 14; ++i) {
    if (i == 4) continue;
    EXPECT_EQ(lines[i], i < 4 ? dim : bright) << "line " << i;
  }
}

// The sensor's clock follows the program's waits, not the wall clock: the
// same scene gives the same lines and the same bus traffic however fast the
// waits pass.
TEST(PiSimLight, TheLinesAndTheTrafficDoNotDependOnTheTimeScale) {
  const std::vector<std::string> scene = {"QUILLON_SIM_LUX=40", "QUILLON_SIM_LUX_AT=5.4:~250,6:7"};
  auto run_at = [&](const char* scale) {
    std::vector<std::string> settings = scene;
    settings.emplace_back(scale);
    PiSimRun run(settings);
    return record_scene(run, 12);
  };
  const SceneRecord fast = run_at("QUILLON_SIM_TIME_SCALE=0.001");
  const SceneRecord slow = run_at("QUILLON_SIM_TIME_SCALE=0.02");
  ASSERT_EQ(fast.lines.size(), 12U);
  expect_same_scene(fast, slow);
}

TEST(PiSimLight, AMalformedScheduleEndsWithStatus2) {
  for (const char* setting : {"QUILLON_SIM_LUX_AT=4", "QUILLON_SIM_LUX_AT=4:-1", "QUILLON_SIM_LUX_AT=1:5,,2:3"}) {
    const ChildResult result = run_to_end({QUILLON_PI_SIM_BINARY}, {setting}, kEndTimeout);
    EXPECT_EQ(result.status, 2) << setting;
    EXPECT_NE(result.err.find("QUILLON_SIM_LUX_AT"), std::string::npos) << result.err;
  }
}

}  // namespace
}  // namespace quillon::test
