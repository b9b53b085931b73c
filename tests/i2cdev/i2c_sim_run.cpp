#include "i2c_sim_run.h"

#include <utility>

namespace quillon::test {
namespace {

std::vector<std::string> with_preload(std::vector<std::string> settings) {
  settings = with_time_scale(std::move(settings));
  settings.emplace_back(std::string("LD_PRELOAD=") + QUILLON_I2CDEV_SIM_LIBRARY);
  // In the sanitizer build the preloaded library comes before the program's
  // AddressSanitizer run-time, which ASan refuses unless told it is meant.
  settings.emplace_back("ASAN_OPTIONS=verify_asan_link_order=0");
  return settings;
}

}  // namespace

I2cSimRun::I2cSimRun(std::vector<std::string> settings, const std::string& redirections)
    : ProgramSimRun(QUILLON_I2C_BINARY, with_preload(std::move(settings)), redirections) {}

ChildResult run_i2c_to_end(const std::vector<std::string>& settings) {
  return run_to_end({QUILLON_I2C_BINARY}, with_preload(settings), kEndTimeout);
}

}  // namespace quillon::test
