// quillon-pi-sim under test: a run with its own trace file, sped up a hundred
// times (the 2000 ms power-up wait takes 20 ms, a pass about 5 ms), and the
// helpers that cut its output into console lines.
#pragma once

#include <signal.h>

#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"

namespace quillon::test {

inline constexpr char kSuccessLine[] = "bcm2835 init success !!! \r\n";
inline constexpr char kFailureLine[] = "bcm2835 init failed  !!! \r\n";
inline constexpr char kSetupLine[] = "---- i2c sensor init ----\n";
inline constexpr char kIdFailedLine[] = "READ ID failed: sensor not responding\n\t";
inline constexpr char kNotRespondingLine[] = "sensor not responding \r\n";
inline constexpr char kSaturatedLine[] = "too bright: sensor saturated \r\n";
inline constexpr char kStopLine[] = "\r\nHandler:Program stop\r\n";
inline constexpr char kBeginFailedMessage[] = "quillon-pi: cannot open the I2C controller; run as root (sudo)\n";
// Start of every run with a sensor whose ID register holds 0x9B.
inline const std::string kStart = std::string(kSuccessLine) + "READ ID = 0x90\n\t" + kSetupLine;

inline constexpr milliseconds kStartTimeout{5000};
inline constexpr milliseconds kEndTimeout{5000};

// One of the Linux programs on a simulated bus, with its own trace file.
class ProgramSimRun {
 public:
  // `settings`: QUILLON_SIM_* entries (and any other environment); a time
  // scale of 0.01 unless given. `arguments`: the program's command line.
  // `redirections`: a shell's redirections the program starts with (">&-":
  // standard output closed); the output is then not collected.
  ProgramSimRun(const std::string& program, std::vector<std::string> settings,
                const std::vector<std::string>& arguments = {}, const std::string& redirections = "");

  ChildProcess& child() { return *child_; }
  const std::string& trace_path() const { return trace_path_; }
  std::vector<std::string> trace() const { return read_lines(trace_path_); }

  // Waits until `count` lines follow the start lines (false on timeout).
  bool wait_for_pass_lines(std::size_t count);
  // Lines after the start lines, each with its line end.
  std::vector<std::string> pass_lines() const;
  // SIGINT, then the end of the process.
  ChildResult stop();

 private:
  ScratchDir dir_;
  std::string trace_path_;
  std::unique_ptr<ChildProcess> child_;
};

// quillon-pi-sim: quillon-pi on the simulated bcm2835 library.
class PiSimRun : public ProgramSimRun {
 public:
  explicit PiSimRun(std::vector<std::string> settings = {}, const std::vector<std::string>& arguments = {},
                    const std::string& redirections = "");
};

// How many of the lines begin with `start`.
std::size_t count_lines_starting(const std::vector<std::string>& lines, const std::string& start);

// `settings` with the simulators' default time scale (0.01) unless it names one.
std::vector<std::string> with_time_scale(std::vector<std::string> settings);

// The signals that stop the Linux programs.
struct StopSignal {
  int signo;
  const char* name;
};
inline constexpr StopSignal kStopSignals[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};

// Whole lines of a normal quillon-pi run, in order, as they may stand before the stop line.
inline const std::regex kPiLinesBeforeStop(
    "bcm2835 init success !!! \r\n(READ ID = 0x90\n\t(---- i2c sensor init ----\n(lux = [0-9]+ \r\n)*)?)?");

// The console and status of a run a stop signal ended: at once (no pause
// waited out), by exit with status 0, nothing on standard error, the stop
// line last and before it only what `lines_before_stop` matches.
void expect_stopped_cleanly(const ChildResult& result, const std::regex& lines_before_stop);

// The pass lines of a run whose sensor lost its supply for a while
// (QUILLON_SIM_UNPLUG): one to three passes report it, the others show
// `lux_line` or a new set-up, and the run ends in lux lines well after the
// last fault.
void expect_recovered_after_unplug(const std::vector<std::string>& lines, const std::string& lux_line);

// What a run showed of its scene: its first `passes` pass lines and its
// trace. The run is stopped.
struct SceneRecord {
  std::vector<std::string> lines, trace;
};
SceneRecord record_scene(ProgramSimRun& run, std::size_t passes);
// Two runs of one scene showed the same: the same lines, and traces of which
// the shorter begins the longer (each stopped at its own moment).
void expect_same_scene(const SceneRecord& a, const SceneRecord& b);
// A supply loss while the bus is idle (in the pause after the first pass, or
// in the wait for the first integration), in light or in a dark spell before
// the light comes on: the chip returns in its power-on state and answers
// every read with 0. The window is a fifth of a second of the sensor's clock,
// which moves with the program's own waits, so it falls inside the wait
// however fast the machine runs.
struct IdleUnplugCase {
  const char* name;
  std::vector<std::string> settings;
};
inline const std::vector<IdleUnplugCase> kIdleUnplugCases = {
    {"PauseInLight", {"QUILLON_SIM_LUX=100", "QUILLON_SIM_UNPLUG=2.6,2.8", "QUILLON_SIM_TIME_SCALE=0.25"}},
    {"FirstIntegrationInLight", {"QUILLON_SIM_LUX=100", "QUILLON_SIM_UNPLUG=2.1,2.3", "QUILLON_SIM_TIME_SCALE=0.25"}},
    {"PauseInTheDark",
     {"QUILLON_SIM_LUX=0", "QUILLON_SIM_LUX_AT=3.5:100", "QUILLON_SIM_UNPLUG=2.6,2.8", "QUILLON_SIM_TIME_SCALE=0.25"}},
    {"FirstIntegrationInTheDark",
     {"QUILLON_SIM_LUX=0", "QUILLON_SIM_LUX_AT=3.5:100", "QUILLON_SIM_UNPLUG=2.1,2.3", "QUILLON_SIM_TIME_SCALE=0.25"}},
};
inline void PrintTo(const IdleUnplugCase& c, std::ostream* os) { *os << c.name; }
inline constexpr std::size_t kIdleUnplugLines = 9;

// The pass lines of such a run: one of the first two passes reports the
// sensor, and the run ends in `lux_line`.
void expect_set_up_again_after_idle_unplug(const std::vector<std::string>& lines, const std::string& lux_line);

// The program's console lines after the start lines: a pass line ends in CR
// LF; the set-up line, printed again when the sensor is set up anew, in LF.
std::vector<std::string> split_pass_lines(const std::string& text);

}  // namespace quillon::test
