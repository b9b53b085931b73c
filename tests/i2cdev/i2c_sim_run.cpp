#include "i2c_sim_run.h"

#include <utility>

namespace quillon::test {

std::vector<std::string> i2c_sim_environment(std::vector<std::string> settings) {
  settings = with_time_scale(std::move(settings));
  settings.emplace_back(std::string("LD_PRELOAD=") + QUILLON_I2CDEV_SIM_LIBRARY);
  // In the sanitizer build the preloaded library comes before the program's
  // AddressSanitizer run-time, which ASan refuses unless told it is meant.
  settings.emplace_back("ASAN_OPTIONS=verify_asan_link_order=0");
  return settings;
}

I2cSimRun::I2cSimRun(std::vector<std::string> settings, const std::vector<std::string>& arguments,
                     const std::string& redirections)
    : ProgramSimRun(QUILLON_I2C_BINARY, i2c_sim_environment(std::move(settings)), arguments, redirections) {}

ChildResult run_i2c_to_end(const std::vector<std::string>& settings) {
  return run_with_i2cdev_sim({QUILLON_I2C_BINARY}, settings);
}

ChildResult run_with_i2cdev_sim(const std::vector<std::string>& argv, const std::vector<std::string>& settings) {
  return run_to_end(argv, i2c_sim_environment(settings), kEndTimeout);
}

}  // namespace quillon::test
