// The Linux programs with options, on their simulated libraries: quillon-pi
// (quillon-pi-sim, the simulated bcm2835 library) and quillon-i2c (the
// simulated i2c-dev interface), run alike, and the independent parsers of
// their machine output (check_output.py).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "i2c_sim_run.h"
#include "pi_sim_run.h"

namespace quillon::test {

struct Program {
  const char* name;  // as in its messages
  bool has_bus;      // quillon-i2c: --bus, and its own start line
};
inline constexpr Program kPi{"quillon-pi", false};
inline constexpr Program kI2c{"quillon-i2c", true};
inline constexpr Program kPrograms[] = {kPi, kI2c};

std::unique_ptr<ProgramSimRun> start_program(const Program& program, const std::vector<std::string>& settings,
                                             const std::vector<std::string>& arguments);

// A run that ends by itself (bad input, --once, --calibrate, a failed start).
struct EndedRun {
  ChildResult result;
  std::vector<std::string> trace;
};
EndedRun run_until_it_ends(const Program& program, const std::vector<std::string>& settings,
                           const std::vector<std::string>& arguments);

// check_output.py MODE on `text`: its lines, or a failure of the test with
// the parser's complaint.
std::vector<std::string> parsed_output(const std::string& mode, const std::string& text);

// The bus writes of a trace, either library's, as "87 02".
std::vector<std::string> register_writes(const std::vector<std::string>& trace);

}  // namespace quillon::test
