// The real quillon-i2c under test on the simulated i2c-dev interface (the
// preloaded library answers its bus device from the sensor model): a run with
// its own trace file, sped up a hundred times, and its console lines.
#pragma once

#include <string>
#include <vector>

#include "child_process.h"
#include "pi_sim_run.h"

namespace quillon::test {

inline constexpr char kI2cBus[] = QUILLON_I2C_BUS;
inline const std::string kI2cStartLine = std::string("i2c-dev ") + kI2cBus + " init success !!! \r\n";
// Start of every run with a sensor whose ID register holds 0x9B.
inline const std::string kI2cStart = kI2cStartLine + "READ ID = 0x90\n\t" + kSetupLine;

class I2cSimRun : public ProgramSimRun {
 public:
  // `settings`: QUILLON_SIM_* entries; a time scale of 0.01 unless given.
  explicit I2cSimRun(std::vector<std::string> settings = {}, const std::vector<std::string>& arguments = {},
                     const std::string& redirections = "");
};

// The settings' run to its end (a start that fails).
ChildResult run_i2c_to_end(const std::vector<std::string>& settings);
// Any program run to its end on the simulated interface.
ChildResult run_with_i2cdev_sim(const std::vector<std::string>& argv, const std::vector<std::string>& settings);

// The environment of a quillon-i2c run on the simulated interface: the
// settings with the time scale and the preloaded library.
std::vector<std::string> i2c_sim_environment(std::vector<std::string> settings);

}  // namespace quillon::test
