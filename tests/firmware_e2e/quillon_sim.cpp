/*
 * Builds the simulator's command line, runs it under a wall-clock limit and keeps the raw output
 * next to two views of it: stdout parsed as console messages and stderr split into trace lines.
 * The figures are later picked out of those trace lines.
 */
#include "quillon_sim.h"

#include <sys/stat.h>

#include <cstdlib>

#include "sim_trace.h"

namespace quillon::e2e {

// QUILLON_E2E_ELF in the environment runs the tests on another image.
const std::string& firmware_elf() {
  // Worked out once, at the first call; a later change of the environment has no effect. An empty
  // variable counts as unset.
  static const std::string path = [] {
    const char* other = std::getenv("QUILLON_E2E_ELF");
    return std::string(other != nullptr && *other != '\0' ? other : QUILLON_FIRMWARE_ELF);
  }();
  return path;
}

const std::string& simulator() {
  static const std::string path = QUILLON_SIM;
  return path;
}

bool firmware_present() {
  struct stat st = {};
  return stat(firmware_elf().c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

SimRun run_sim(const std::vector<std::string>& options, std::chrono::milliseconds limit, Strictness strictness) {
  std::vector<std::string> argv{simulator(), "--fast"};
  if (strictness == Strictness::kStrict) argv.emplace_back("--strict");
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(firmware_elf());
  SimRun run;
  run.process = test::run_to_end(argv, {}, limit);
  run.console = parse_console(run.process.out);
  run.trace = test::split_lines(run.process.err);
  return run;
}

std::map<std::string, double> stats_of(const SimRun& run) {
  std::map<std::string, double> stats;
  for (const std::string& raw : run.trace) {
    const std::string line = split_trace_line(raw).text;
    if (line.rfind("stats: ", 0) != 0) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    try {
      // "stats: " is 7 characters long, so "stats: wall_s=1.5" has its = at 13 and gives "wall_s"
      // the value 1.5. The conversion runs before the map entry is made, so text that is no number
      // leaves no entry.
      stats[line.substr(7, eq - 7)] = std::stod(line.substr(eq + 1));
    } catch (const std::exception&) {
      // not a number (the terminal's format, the stop address): not a figure
    }
  }
  return stats;
}

}  // namespace quillon::e2e
