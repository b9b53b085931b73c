#include "quillon_sim.h"

#include <sys/stat.h>

#include <cstdlib>

namespace quillon::e2e {

// QUILLON_E2E_ELF in the environment runs the tests on another image.
const std::string& firmware_elf() {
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

}  // namespace quillon::e2e
