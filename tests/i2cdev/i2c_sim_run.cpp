#include "i2c_sim_run.h"

#include <signal.h>

namespace quillon::test {
namespace {

std::vector<std::string> with_preload(std::vector<std::string> settings) {
  bool scaled = false;
  for (const auto& s : settings) scaled = scaled || s.rfind("QUILLON_SIM_TIME_SCALE=", 0) == 0;
  if (!scaled) settings.emplace_back("QUILLON_SIM_TIME_SCALE=0.01");
  settings.emplace_back(std::string("LD_PRELOAD=") + QUILLON_I2CDEV_SIM_LIBRARY);
  // In the sanitizer build the preloaded library comes before the program's
  // AddressSanitizer run-time, which ASan refuses unless told it is meant.
  settings.emplace_back("ASAN_OPTIONS=verify_asan_link_order=0");
  return settings;
}

}  // namespace

I2cSimRun::I2cSimRun(std::vector<std::string> settings) : trace_path_(dir_.file("trace")) {
  settings.push_back("QUILLON_SIM_TRACE=" + trace_path_);
  child_ = std::make_unique<ChildProcess>(std::vector<std::string>{QUILLON_I2C_BINARY}, with_preload(settings));
}

std::vector<std::string> I2cSimRun::pass_lines() const {
  const std::string& out = child_->out();
  const std::size_t setup = out.find(kSetupLine);
  if (setup == std::string::npos) return {};
  return split_pass_lines(out.substr(setup + std::string(kSetupLine).size()));
}

bool I2cSimRun::wait_for_pass_lines(std::size_t count) {
  return child_->wait_until([&] { return pass_lines().size() >= count; }, kStartTimeout);
}

ChildResult I2cSimRun::stop() {
  child_->send(SIGINT);
  return child_->finish(kEndTimeout);
}

ChildResult run_i2c_to_end(const std::vector<std::string>& settings) {
  return run_to_end({QUILLON_I2C_BINARY}, with_preload(settings), kEndTimeout);
}

}  // namespace quillon::test
