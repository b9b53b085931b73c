// Runs quillon-sim on the firmware image and hands back what it printed.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "child_process.h"
#include "console_grammar.h"
#include "sim_types.h"  // ExitStatus

namespace quillon::e2e {

// Exit statuses of quillon-sim, by the names these tests use.
inline constexpr int kExitNormal = sim::kExitStopped;
inline constexpr int kExitUsage = sim::kExitUsage;
inline constexpr int kExitErrorHandler = sim::kExitErrorHandler;
inline constexpr int kExitDefaultHandler = sim::kExitDefaultHandler;
inline constexpr int kExitStuck = sim::kExitStuck;
inline constexpr int kExitProblem = sim::kExitProblem;  // --strict: the simulator reported a problem

// Wall-clock limit of one simulator run; a run that needs longer is a hang.
inline constexpr std::chrono::seconds kRunLimit{30};

const std::string& firmware_elf();
const std::string& simulator();
bool firmware_present();

struct SimRun {
  test::ChildResult process;
  ConsoleLog console;
  std::vector<std::string> trace;  // stderr, line by line
};

// Whether a run stops at the first problem the simulator reports.
enum class Strictness { kStrict, kLenient };

// `options` go before the image path. --fast is always added, and --strict
// unless the test itself looks at the problems reported.
SimRun run_sim(const std::vector<std::string>& options, std::chrono::milliseconds limit = kRunLimit,
               Strictness strictness = Strictness::kStrict);

// The "stats: name=value" lines of --stats, by name.
std::map<std::string, double> stats_of(const SimRun& run);

// The host build makes the image (target quillon_firmware); a missing image
// is a failure, never a reason to skip.
#define QUILLON_REQUIRE_FIRMWARE()                                                                                 \
  do {                                                                                                             \
    if (!::quillon::e2e::firmware_present()) {                                                                     \
      GTEST_FAIL() << "firmware image " << ::quillon::e2e::firmware_elf() << " is missing: build the host preset"; \
    }                                                                                                              \
  } while (0)

}  // namespace quillon::e2e
