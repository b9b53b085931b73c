/*
 * Starts either Linux program on its simulated library, waits for it to end, and turns its output
 * and bus trace into lists of strings that a test can compare.
 */
#include "options_run.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

namespace quillon::test {

std::unique_ptr<ProgramSimRun> start_program(const Program& program, const std::vector<std::string>& settings,
                                             const std::vector<std::string>& arguments) {
  if (program.has_bus) return std::make_unique<I2cSimRun>(settings, arguments);
  return std::make_unique<PiSimRun>(settings, arguments);
}

EndedRun run_until_it_ends(const Program& program, const std::vector<std::string>& settings,
                           const std::vector<std::string>& arguments) {
  auto run = start_program(program, settings, arguments);
  EndedRun ended{run->child().finish(milliseconds{20000}), {}};
  // Read only after finish() has returned, so the trace covers the run to its end.
  ended.trace = run->trace();
  return ended;
}

std::vector<std::string> parsed_output(const std::string& mode, const std::string& text) {
  ScratchDir dir;
  const std::string path = dir.file("output");
  // The unnamed stream is closed at the end of this statement, so the text is on disk before the
  // parser opens the file.
  std::ofstream(path) << text;
  const ChildResult parsed = run_to_end({QUILLON_PYTHON3, QUILLON_CHECK_OUTPUT, mode, path}, {}, milliseconds{20000});
  EXPECT_TRUE(parsed.exited && parsed.status == 0) << mode << " parser: " << parsed.err << "\non:\n" << text;
  return split_lines(parsed.out);
}

std::vector<std::string> register_writes(const std::vector<std::string>& trace) {
  // The whole line must match, so only writes of exactly two bytes count: "write 87 02 -> ..."
  // gives "87 02", a one-byte write gives nothing.
  static const std::regex write(R"((?:bcm2835_i2c_)?write ([0-9A-F]{2} [0-9A-F]{2}) -> .*)");
  std::vector<std::string> writes;
  for (const std::string& line : trace) {
    std::smatch m;
    if (std::regex_match(line, m, write)) writes.push_back(m[1]);
  }
  return writes;
}

}  // namespace quillon::test
