// quillon-pi-sim under a light schedule: the lux lines follow the light.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pi_sim_run.h"

namespace quillon::test {
namespace {

TEST(PiSimLight, TheLuxLinesFollowAStepInTheLight) {
  // At a time scale of 0.05 the step at 4 s of sensor time comes 200 ms after
  // the start, well after the first counted pass (2.5 s) on a busy machine too.
  PiSimRun run({"QUILLON_SIM_LUX=100", "QUILLON_SIM_LUX_AT=4:250", "QUILLON_SIM_TIME_SCALE=0.05"});
  ASSERT_TRUE(run.wait_for_pass_lines(14));
  const std::vector<std::string> lines = run.pass_lines();  // before the stop lines
  run.stop();
  const std::string dim = "lux = 100 \r\n", bright = "lux = 250 \r\n";
  std::size_t first_dim = lines.size(), first_bright = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == dim && first_dim == lines.size()) first_dim = i;
    if (lines[i] == bright && first_bright == lines.size()) first_bright = i;
  }
  ASSERT_LT(first_dim, lines.size());
  EXPECT_LT(first_dim, first_bright);
  EXPECT_EQ(lines.at(13), bright);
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
