// The quillon-sim command line: options, usage errors and exit statuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "board_test_support.h"
#include "child_process.h"
#include "cli/options.h"

namespace quillon::sim::test {
namespace {

// The pseudo-terminal a `--serial pty` run put its console on, once the
// simulator has named it on stderr; empty if it never does.
std::string console_pty(::quillon::test::ChildProcess& sim) {
  // The lambda rewrites path on each poll, so path may hold a half-arrived name when the wait
  // gives up. That is why the return goes by named and not by whether path is empty.
  std::string path;
  const bool named = sim.wait_until(
      [&] {
        const auto at = sim.err().find("console on /dev/");
        if (at == std::string::npos) return false;
        // The prefix "console on " is 11 characters long, so at + 11 is where "/dev/" starts. The
        // space after the name proves that all of it has arrived: "console on /dev/pts/4 " yields
        // "/dev/pts/4", while "console on /dev/pt" leaves end at npos and the wait goes on.
        const auto end = sim.err().find(' ', at + 11);
        path = sim.err().substr(at + 11, end - at - 11);
        return end != std::string::npos;
      },
      std::chrono::seconds(10));
  return named ? path : std::string();
}

Options parse(std::vector<const char*> args) {
  // The program name takes the place of argv[0], so the tests list only what a user would type. No
  // null pointer follows the last argument; argc alone marks the end of the array.
  args.insert(args.begin(), "quillon-sim");
  return parse_options(static_cast<int>(args.size()), args.data());
}

TEST(Options, ReadsEveryOption) {
  // An option that may be repeated collects its values: the two --nack-at values come out as {3,
  // 7}, and the second --unplug becomes unplug[1], which is checked below for its start of 3.5.
  // The bare word at the end is the image.
  Options o = parse({"--fast",  "--time",       "2.5",         "--no-ff",  "--counts",  "100,20",      "--int",
                     "low",     "--no-crystal", "--nack-rate", "0.25",     "--nack-at", "3",           "--nack-at",
                     "7",       "--unplug",     "1,2",         "--unplug", "3.5,4",     "--sda-stuck", "9",
                     "--trace", "--vcd",        "w.vcd",       "--stats",  "--seed",    "42",          "fw.elf"});
  EXPECT_TRUE(o.fast && o.no_ff && o.hse == HseSource::kNone && o.trace && o.stats);
  EXPECT_EQ(*o.time_s, 2.5);
  EXPECT_EQ(o.counts->first, 100);
  EXPECT_EQ(o.counts->second, 20);
  EXPECT_EQ(o.int_force, IntForce::kLow);
  EXPECT_EQ(o.nack_rate, 0.25);
  EXPECT_EQ(o.nack_at, (std::vector<std::uint64_t>{3, 7}));
  ASSERT_EQ(o.unplug.size(), 2u);
  EXPECT_EQ(o.unplug[1].first, 3.5);
  EXPECT_EQ(*o.sda_stuck_s, 9);
  EXPECT_EQ(o.vcd, "w.vcd");
  EXPECT_EQ(o.seed, 42u);
  EXPECT_EQ(o.elf, "fw.elf");
  // With no arguments at all the image falls back to the firmware's build path, which is relative
  // to the current directory.
  EXPECT_EQ(parse({}).elf, "build/firmware/Quillon.elf");
}

TEST(Options, RejectsMalformedInput) {
  // Most entries break a single rule: no value, a value out of range, trailing text such as "1e3"
  // for a whole number, or a window that ends before it starts ("2,1"). The last two are made of
  // parts that are each valid alone and fail only as a combination: two images, and --lux together
  // with --counts.
  const std::vector<std::vector<const char*>> bad = {{"--time"},
                                                     {"--time", "0"},
                                                     {"--time", "x"},
                                                     {"--time", "-1"},
                                                     {"--lux", "-3"},
                                                     {"--counts", "1"},
                                                     {"--counts", "1,70000"},
                                                     {"--counts", "1,2,3"},
                                                     {"--int", "mid"},
                                                     {"--nack-rate", "1.5"},
                                                     {"--nack-at", "0"},
                                                     {"--nack-at", "-2"},
                                                     {"--unplug", "2,1"},
                                                     {"--seed", "1e3"},
                                                     {"--bogus"},
                                                     {"a.elf", "b.elf"},
                                                     {"--lux", "5", "--counts", "1,2"}};
  for (const auto& args : bad) {
    EXPECT_THROW(parse(args), UsageError) << args[0];
  }
}

TEST(Options, AnOptionNeverTakesTheNextOptionOrTheImageAsItsValue) {
  EXPECT_EQ(parse({"--elf", "fw.elf", "--fast"}).elf, "fw.elf");
  // A bare "--" ends the options, so the word after it is taken as the image even though it begins
  // with dashes.
  EXPECT_EQ(parse({"--fast", "--", "--odd-name.elf"}).elf, "--odd-name.elf");
  struct Case {
    std::vector<const char*> args;
    std::string message;
  };
  // The messages are compared whole, so a change of wording in the option parser has to be
  // repeated here. Where an option is followed by another option, the message names both, which
  // shows that the second was not swallowed as a value.
  const std::vector<Case> cases = {
      {{"--elf", "fw.elf", "--vcd"}, "--vcd: missing value"},
      {{"--vcd", "--fast", "fw.elf"}, "--vcd: missing value (found the option --fast)"},
      {{"--time", "--elf", "fw.elf"}, "--time: missing value (found the option --elf)"},
      {{"--elf", "a.elf", "b.elf"}, "more than one ELF file given ('a.elf' and 'b.elf')"},
      {{"--time", "1e99"}, "--time: invalid value '1e99' (allowed: a number from 0 to 1000000)"},
      {{"--nack-rate", "2"}, "--nack-rate: invalid value '2' (allowed: a number from 0 to 1)"},
      {{"--counts", "1,70000"}, "--counts: invalid value '70000' (allowed: a whole number from 0 to 65535)"},
      {{"--scene", "/nonexistent/scene"}, "--scene: cannot read '/nonexistent/scene': No such file or directory"},
  };
  for (const Case& c : cases) {
    try {
      parse(c.args);
      // This is reached only if parse() returns. It records the failure without leaving the loop,
      // so the remaining cases still run. An exception of another type is not caught here and
      // fails the test as a whole.
      ADD_FAILURE() << c.args[0] << " was accepted";
    } catch (const UsageError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(Options, WarnsAboutOptionsThatHaveNoEffectTogether) {
  // The vectors are compared element by element, so the order of the warnings counts as well as
  // their text.
  EXPECT_EQ(
      parse({"--no-sensor", "--lux", "5", "--unplug", "1,2"}).warnings,
      (std::vector<std::string>{"--lux has no effect with --no-sensor", "--unplug has no effect with --no-sensor"}));
  EXPECT_EQ(parse({"--seed", "3"}).warnings, std::vector<std::string>{"--seed has no effect without --nack-rate"});
  EXPECT_TRUE(parse({"--seed", "3", "--nack-rate", "0.1", "--lux", "5"}).warnings.empty());
}

TEST(Options, ReadsTheClockTerminalLightAndStrictOptions) {
  const std::string scene = testing::TempDir() + "/scene.txt";
  {
    // The inner block closes the stream, and so flushes the file, before parse() opens it by name.
    // Without the block the text could still be in the stream's buffer.
    std::ofstream f(scene);
    // The two entries are surrounded by what the reader has to skip: a comment line, an empty
    // line, leading blanks and a comment after a value. A "~" before the light level marks a ramp.
    f << "# time lux\n0.5 20\n\n 4 ~300   # ramp\n";
  }
  Options o = parse({"--hse", "external", "--terminal", "9600,7E2", "--lux-at", "1.5:250", "--lux-at", "3:~0",
                     "--scene", scene.c_str(), "--strict"});
  EXPECT_EQ(o.hse, HseSource::kExternal);
  EXPECT_EQ(o.terminal.text(), "9600 7E2");
  EXPECT_TRUE(o.strict);
  // Two entries come from --lux-at and two from the scene file, in the order given and not sorted
  // by time: 1.5 s, 3 s, then the file's 0.5 s and 4 s. The indexes below rely on this order.
  ASSERT_EQ(o.lux_at.size(), 4u);
  // Times are held as whole picoseconds: 1.5 s is 1.5 * 10^12.
  EXPECT_EQ(o.lux_at[0].at, 1'500'000'000'000u);
  EXPECT_EQ(o.lux_at[0].lux, 250);
  EXPECT_FALSE(o.lux_at[0].ramp);
  EXPECT_TRUE(o.lux_at[1].ramp);
  EXPECT_EQ(o.lux_at[2].lux, 20);
  EXPECT_TRUE(o.lux_at[3].ramp && o.lux_at[3].lux == 300);
  EXPECT_EQ(parse({"--hse", "crystal"}).hse, HseSource::kCrystal);
  EXPECT_EQ(parse({}).hse, HseSource::kCrystal);
  EXPECT_EQ(parse({"--hse", "none"}).hse, HseSource::kNone);
  EXPECT_EQ(parse({"--terminal", "57600"}).terminal.text(), "57600 8N1");
  const std::string bad_scene = testing::TempDir() + "/bad_scene.txt";
  {
    std::ofstream f(bad_scene);
    // The first line is valid and the second has a time but no light level, so one bad line is
    // enough to have the whole file refused.
    f << "1 20\n2\n";
  }
  for (const std::vector<const char*>& args :
       std::vector<std::vector<const char*>>{{"--hse", "quartz"},
                                             {"--terminal", "fast"},
                                             {"--terminal", "9600,9N1"},
                                             {"--terminal", "9600,8X1"},
                                             {"--terminal", "10"},
                                             {"--lux-at", "5"},
                                             {"--lux-at", "5:-1"},
                                             {"--lux-at", "x:5"},
                                             {"--scene", "/nonexistent/scene"},
                                             {"--scene", bad_scene.c_str()},
                                             {"--counts", "1,2", "--lux-at", "1:5"}}) {
    EXPECT_THROW(parse(args), UsageError) << args[0] << " " << args[1];
  }
}

TEST(Options, ReadsTheTypedTextTheLsiAndTheFlashState) {
  Options o = parse(
      {"--type", "3:b\\r", "--type", "1.5:a\\n\\t\\b\\x41\\\\", "--lsi", "30000", "--flash-state", "/tmp/page.bin"});
  ASSERT_EQ(o.typed.size(), 2u);
  EXPECT_EQ(o.typed[0].at_s, 1.5) << "in time order";
  EXPECT_EQ(o.typed[0].text, "a\n\t\bA\\");
  EXPECT_EQ(o.typed[1].text, "b\r");
  EXPECT_EQ(o.lsi_hz, 30000u);
  EXPECT_EQ(o.flash_state, "/tmp/page.bin");
  EXPECT_EQ(parse({}).lsi_hz, 40000u);
  // The cases cover a missing time, an empty time, an unknown escape, a backslash with nothing
  // after it and a \x with one hex digit instead of two. The --lsi values lie one step outside the
  // accepted range, 30000 to 60000.
  for (const std::vector<const char*>& args : std::vector<std::vector<const char*>>{{"--type", "help"},
                                                                                    {"--type", ":help"},
                                                                                    {"--type", "1:a\\q"},
                                                                                    {"--type", "1:a\\"},
                                                                                    {"--type", "1:\\x4"},
                                                                                    {"--lsi", "29999"},
                                                                                    {"--lsi", "60001"},
                                                                                    {"--flash-state", ""}}) {
    EXPECT_THROW(parse(args), UsageError) << args[0] << " " << args[1];
  }
}

// Exit status of quillon-sim run with `args`; its standard output into `out`.
int run_sim(std::vector<std::string> args, std::string* out = nullptr) {
  args.insert(args.begin(), QUILLON_SIM);
  const ::quillon::test::ChildResult r = ::quillon::test::run_to_end(args, {}, std::chrono::seconds(30));
  if (out) *out = r.out;
  // An exit status lies between 0 and 255, so -1 cannot be mistaken for one; it stands for a run
  // that did not exit by itself.
  return r.exited ? r.status : -1;
}

TEST(Cli, ExitStatuses) {
  EXPECT_EQ(run_sim({"--frobnicate"}), kExitUsage);
  EXPECT_EQ(run_sim({"--fast", "--time", "1", "/nonexistent.elf"}), kExitSimError);
  EXPECT_EQ(run_sim({"--fast", "--time", "1", QUILLON_SIM}), kExitSimError);  // not an ARM image
  EXPECT_EQ(run_sim({"--fast", "--time", "1", image("trap3")}), 3);
  std::string console;
  EXPECT_EQ(run_sim({"--fast", "--time", "0.01", image("ticker")}, &console), kExitStopped);
  EXPECT_EQ(console, "012");  // only the console on standard output
  // A problem (the terminal cannot read the console) ends a --strict run with its own status.
  EXPECT_EQ(run_sim({"--fast", "--time", "0.01", "--terminal", "9600", image("ticker")}), kExitStopped);
  // These are the arguments of the run before plus --strict, so the different status can only come
  // from that option.
  EXPECT_EQ(run_sim({"--fast", "--time", "0.01", "--terminal", "9600", "--strict", image("ticker")}), kExitProblem);
  EXPECT_EQ(run_sim({"--fast", "--time", "1", "--strict", image("trap7")}), kExitStuck);
  std::string help;
  EXPECT_EQ(run_sim({"--help"}, &help), 0);
  EXPECT_NE(help.find("7 a problem was reported under --strict"), std::string::npos);
  EXPECT_NE(help.find("usage: quillon-sim"), std::string::npos);
}

::quillon::test::ChildResult run_child(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  return ::quillon::test::run_to_end(args, env, std::chrono::seconds(30));
}

::quillon::test::ChildResult run_sim_child(std::vector<std::string> args) {
  // Unlike run_sim, this hands back the whole result, for tests that also look at standard error
  // or need describe() in a failure message.
  args.insert(args.begin(), QUILLON_SIM);
  return run_child(args);
}

void copy_file(const std::string& from, const std::string& to) {
  // Tests that could damage an image work on a copy in their scratch directory, so the built image
  // that other tests use stays as it is. A failed copy throws and so fails the test.
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

// The run's simulated time as --stats reports it (six decimals), or -1.
double stats_simulated_s(const std::string& err) {
  const std::string key = "stats: simulated_s=";
  const std::size_t at = err.find(key);
  // std::stod stops at the first character that cannot belong to the number, so the rest of the
  // report may follow: "stats: simulated_s=0.010000" and a newline give 0.01.
  return at == std::string::npos ? -1 : std::stod(err.substr(at + key.size()));
}

// A finished dump runs to the end of the run: its last time stamp (in units
// of 100 ns) is the run's end. A run that stops in the very unit of its last
// change leaves that change's stamp the last one, which is as finished.
testing::AssertionResult vcd_finished(const std::string& path, double end_s) {
  const std::vector<std::string> lines = ::quillon::test::read_lines(path);
  // A dump this short has nothing but its header, so there is no last change to judge.
  if (lines.size() <= 10) return testing::AssertionFailure() << "dump of " << lines.size() << " lines, no changes";
  double stamp_s = -1;
  // The search runs from the end, and the first stamp it meets is therefore the last one written.
  // Lines after that stamp are value changes and are passed over.
  for (auto line = lines.rbegin(); line != lines.rend() && stamp_s < 0; ++line) {
    // Multiplying by 1e-7 turns units of 100 ns into seconds: "#100000" is 0.01 s.
    if (line->size() > 1 && (*line)[0] == '#') stamp_s = std::stod(line->substr(1)) * 1e-7;
  }
  // The two times cannot be compared exactly: the stamp is in whole units of 0.1 us, and the
  // figure from --stats is cut to whole microseconds. The margin of 1.5 us covers both.
  if (std::abs(stamp_s - end_s) > 1.5e-6) {
    return testing::AssertionFailure() << "the dump ends at " << stamp_s << " s, the run at " << end_s << " s";
  }
  return testing::AssertionSuccess();
}

TEST(Cli, ErrorsAreOneLineWithTheReasonAndPointToHelp) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::string dir = testing::TempDir();
  const std::vector<Case> cases = {
      {{"--time", "1e99"},
       kExitUsage,
       "quillon-sim: --time: invalid value '1e99' (allowed: a number from 0 to 1000000); see --help\n"},
      {{"--frobnicate"}, kExitUsage, "quillon-sim: unknown option --frobnicate; see --help\n"},
      {{"--fast", "/nonexistent.elf"},
       kExitSimError,
       "quillon-sim: cannot open /nonexistent.elf: No such file or directory\n"},
      {{"--fast", "--elf", "/"}, kExitSimError, "quillon-sim: /: not a regular file\n"},
      {{"--fast", "--vcd", "/nonexistent/w.vcd", image("ticker")},
       kExitSimError,
       "quillon-sim: cannot create /nonexistent/w.vcd: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    const auto r = run_sim_child(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << ": " << r.describe();
    // Comparing all of standard error also proves that nothing else was printed, before or after
    // the one line. Usage errors end with the pointer to --help; errors about a file do not.
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
  const auto v = run_sim_child({"--version"});
  EXPECT_EQ(v.status, 0);
  // rfind with a start position of 0 can match only at the beginning, so this tests for a prefix.
  EXPECT_EQ(v.out.rfind("quillon-sim ", 0), 0u) << v.out;
  const auto w = run_sim_child({"--fast", "--time", "0.01", "--no-sensor", "--lux", "3", image("ticker")});
  EXPECT_EQ(w.status, kExitStopped) << w.describe();
  EXPECT_NE(w.err.find("quillon-sim: warning: --lux has no effect with --no-sensor\n"), std::string::npos) << w.err;
}

TEST(Cli, NeverWritesAnOutputOverTheImage) {
  ::quillon::test::ScratchDir scratch;
  const std::string elf = scratch.file("fw.elf");
  copy_file(image("ticker"), elf);
  const std::string before = ::quillon::test::read_file(elf);
  ASSERT_FALSE(before.empty());
  // The directory has to exist for "sub/../fw.elf" to resolve to the image.
  ASSERT_EQ(::mkdir(scratch.file("sub").c_str(), 0755), 0);
  // The second spelling names the same file by another path, so a plain comparison of the two
  // strings would let it through.
  for (const std::string& vcd : {elf, scratch.file("sub/../fw.elf")}) {
    const auto r = run_sim_child({"--fast", "--time", "0.01", "--vcd", vcd, "--elf", elf});
    EXPECT_EQ(r.status, kExitUsage) << r.describe();
    EXPECT_NE(r.err.find("is the firmware image; not overwriting it"), std::string::npos) << r.err;
  }
  EXPECT_EQ(::quillon::test::read_file(elf), before);
}

// The main job's script: the image cannot be taken by an option left without
// a value, and file names are relative to where the user runs it.
TEST(Cli, RunScriptPassesTheImageSafelyAndKeepsTheUsersDirectory) {
  ::quillon::test::ScratchDir scratch;
  const std::string elf = scratch.file("fw.elf");
  copy_file(image("ticker"), elf);
  const std::string before = ::quillon::test::read_file(elf);
  // The script takes the simulator and the image from these variables, which points it at the
  // scratch copy.
  const std::vector<std::string> env = {std::string("QUILLON_RUN_SIM=") + QUILLON_SIM, "QUILLON_RUN_ELF=" + elf};
  // The cd stands in for the user's own directory. With exec the script replaces the shell, so the
  // status seen here is the script's.
  const std::string cd = "cd '" + scratch.file("") + "' && exec '" + QUILLON_RUN_SH + "' ";
  // Here --vcd is the last word the user typed. If the script simply put the image after it, the
  // image would become the dump's file name and be overwritten.
  auto r = run_child({"/bin/bash", "-c", cd + "--fast --time 0.01 --vcd"}, env);
  EXPECT_EQ(r.status, kExitUsage) << r.describe();
  EXPECT_EQ(r.err, "quillon-sim: --vcd: missing value; see --help\n");
  r = run_child({"/bin/bash", "-c", cd + "--time --fast"}, env);
  EXPECT_EQ(r.status, kExitUsage) << r.describe();
  EXPECT_EQ(::quillon::test::read_file(elf), before);
  r = run_child({"/bin/bash", "-c", cd + "--fast --time 0.01 --vcd here.vcd"}, env);
  EXPECT_EQ(r.status, kExitStopped) << r.describe();
  EXPECT_EQ(r.out, "012");
  EXPECT_TRUE(vcd_finished(scratch.file("here.vcd"), 0.01));
}

// SIGINT, SIGTERM and SIGHUP stop a run alike: the dump and the figures are finished.
TEST(Cli, StopSignalsFinishTheDumpAndTheStats) {
  for (int signo : {SIGINT, SIGTERM, SIGHUP}) {
    ::quillon::test::ScratchDir scratch;
    const std::string vcd = scratch.file("w.vcd");
    ::quillon::test::ChildProcess sim({QUILLON_SIM, "--vcd", vcd, "--stats", image("ticker")}, {});
    // Two console bytes show that the firmware is running before the signal is sent, so the test
    // stops a run in progress and not one still starting up. No --time is given; the signal is
    // what ends the run.
    ASSERT_TRUE(sim.wait_for_stdout([](const std::string& out) { return out.size() >= 2; }, std::chrono::seconds(10)))
        << strsignal(signo);
    sim.send(signo);
    const auto r = sim.finish(std::chrono::seconds(10));
    EXPECT_TRUE(r.exited && r.status == kExitStopped) << strsignal(signo) << ": " << r.describe();
    EXPECT_NE(r.err.find("stats: simulated_s="), std::string::npos) << strsignal(signo);
    EXPECT_TRUE(vcd_finished(vcd, stats_simulated_s(r.err))) << strsignal(signo);
  }
}

TEST(Cli, AClosedStandardOutputStopsTheRunLikeASignal) {
  ::quillon::test::ScratchDir scratch;
  const std::string vcd = scratch.file("w.vcd");
  // Runs for ever unless the closed pipe stops it.
  const std::string sim = std::string("'") + QUILLON_SIM + "' --fast --stats --vcd '" + vcd + "' '" + image("ticker") +
                          "' | head -c 3; exit ${PIPESTATUS[0]}";
  const auto r = run_child({"/bin/bash", "-c", sim});
  EXPECT_TRUE(r.exited && r.status == kExitStopped) << r.describe();
  EXPECT_EQ(r.out, "012");
  EXPECT_NE(r.err.find("stats: simulated_s="), std::string::npos) << r.err;
  EXPECT_TRUE(vcd_finished(vcd, stats_simulated_s(r.err)));
}

// A viewer can open the dump of a run still going: the header and the changes
// so far are on disk within a fraction of a second, in 100 ns units.
// A dump that cannot be written (a full disk: /dev/full) ends a real-time run
// at the first periodic flush, with the reason, instead of running on for
// the rest of its --time and saying so only at the end.
TEST(Cli, AWriteErrorOfTheDumpEndsTheRunWhenItHappens) {
  if (::quillon::test::read_file(QUILLON_FIRMWARE_ELF).empty()) GTEST_SKIP() << "firmware image not built";
  ::quillon::test::ChildProcess sim({QUILLON_SIM, "--time", "60", "--vcd", "/dev/full", QUILLON_FIRMWARE_ELF}, {});
  // The limit of 20 s is well below the 60 s of --time, so a run that ignored the write error
  // would show up as timed_out.
  const ::quillon::test::ChildResult r = sim.finish(std::chrono::seconds(20));
  EXPECT_FALSE(r.timed_out) << "ran on with a dump it could not write";
  EXPECT_EQ(r.status, kExitSimError) << r.describe();
  EXPECT_NE(r.err.find("quillon-sim: cannot write /dev/full: No space left on device\n"), std::string::npos) << r.err;
}

TEST(Cli, TheDumpOfARunningCaptureIsReadable) {
  ::quillon::test::ScratchDir scratch;
  const std::string vcd = scratch.file("w.vcd");
  ::quillon::test::ChildProcess sim({QUILLON_SIM, "--vcd", vcd, image("ticker")}, {});
  std::vector<std::string> lines;
  // Each poll reads the whole file afresh and counts the stamps after time zero. As lines is
  // captured by reference, it still holds the last reading once the wait is over, and the checks
  // below use that.
  auto has_changes = [&] {
    lines = ::quillon::test::read_lines(vcd);
    std::size_t stamps = 0;
    for (const std::string& l : lines) stamps += !l.empty() && l[0] == '#' && l != "#0";
    return stamps >= 10;
  };
  EXPECT_TRUE(sim.wait_until(has_changes, std::chrono::seconds(5))) << lines.size() << " lines on disk";
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[2], "$timescale 100 ns $end");
  sim.send(SIGINT);
  EXPECT_EQ(sim.finish(std::chrono::seconds(10)).status, kExitStopped);
}

// --serial pty: the console on a pseudo-terminal a terminal program opens;
// what it types reaches USART2's receiver, which the firmware reads.
TEST(Cli, TheConsoleOnAPseudoTerminalBothWays) {
  if (::quillon::test::read_file(QUILLON_FIRMWARE_ELF).empty()) GTEST_SKIP() << "firmware image not built";
  // Real time, to the stop: no run length that a busy machine could outlast.
  ::quillon::test::ChildProcess sim({QUILLON_SIM, "--serial", "pty", "--stats", QUILLON_FIRMWARE_ELF}, {});
  const std::string path = console_pty(sim);
  ASSERT_FALSE(path.empty()) << sim.err();
  // O_NOCTTY keeps the pseudo-terminal from becoming the test process's controlling terminal.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
  termios t{};
  ASSERT_EQ(tcgetattr(fd, &t), 0);
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
  std::string seen;
  // True once `text` stands in the console from `from` on.
  auto read_until = [&](const std::string& text, std::size_t from, int wait_ms) {
    // One call waits at most wait_ms and reads at most once, up to 256 bytes, so callers repeat it
    // until the text has come. Everything read is kept in seen, which lets a text split over
    // several reads still be found.
    pollfd p{fd, POLLIN, 0};
    char buf[256];
    if (::poll(&p, 1, wait_ms) > 0) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) seen.append(buf, static_cast<std::size_t>(n));
    }
    return seen.find(text, from) != std::string::npos;
  };
  EXPECT_TRUE(
      sim.wait_until([&] { return read_until("---- i2c sensor init ----\n\t", 0, 10); }, std::chrono::seconds(10)))
      << seen;
  EXPECT_EQ(seen.rfind("READ ID = 0x90\n\t", 0), 0u) << seen;  // raw: no CR added
  // Everything the simulator wrote so far taken, the typing goes out; a whole
  // line written after it shows that the simulator has run on past the bytes.
  while (read_until("\n", seen.size(), 0)) {
  }
  const std::size_t typed_at = seen.size();
  ASSERT_EQ(::write(fd, "hello", 5), 5);
  auto whole_lux_line_after_typing = [&] {
    // The empty text is found at once, so the result means nothing here; the call is made only to
    // take in new bytes.
    read_until("", 0, 10);
    // Searching from typed_at leaves out lines printed before the typing. The "\n\t" after the
    // value shows that the line is complete.
    const std::size_t at = seen.find("lux = ", typed_at);
    return at != std::string::npos && seen.find("\n\t", at) != std::string::npos;
  };
  EXPECT_TRUE(sim.wait_until(whole_lux_line_after_typing, std::chrono::seconds(20))) << seen;
  sim.send(SIGINT);
  const auto r = sim.finish(std::chrono::seconds(20));
  ::close(fd);
  EXPECT_EQ(r.status, kExitStopped) << r.describe();
  EXPECT_EQ(r.out, "") << "the console went to the terminal, not to standard output";
  // The firmware takes every byte typed (its console commands); an unended line gets no reply.
  EXPECT_NE(r.err.find("stats: usart2_rx_frames=5\nstats: usart2_rx_overruns=0\n"), std::string::npos) << r.err;
}

// A terminal program that puts the pseudo-terminal in cooked mode (echo, line
// editing, CR added on output) would change the console's bytes and echo
// them back into USART2's receiver: the simulator sets it raw again.
TEST(Cli, APseudoTerminalPutInCookedModeIsSetRawAgain) {
  if (::quillon::test::read_file(QUILLON_FIRMWARE_ELF).empty()) GTEST_SKIP() << "firmware image not built";
  ::quillon::test::ChildProcess sim({QUILLON_SIM, "--serial", "pty", "--time", "60", QUILLON_FIRMWARE_ELF}, {});
  const std::string path = console_pty(sim);
  ASSERT_FALSE(path.empty()) << sim.err();
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
  termios t{};
  ASSERT_EQ(tcgetattr(fd, &t), 0);
  t.c_lflag |= ECHO | ICANON;
  t.c_oflag |= OPOST | ONLCR;
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
  const bool raw_again = sim.wait_until(
      [&] {
        termios now{};
        // ONLCR is not checked because it has no effect while OPOST is off.
        return tcgetattr(fd, &now) == 0 && (now.c_lflag & (ECHO | ICANON)) == 0 && (now.c_oflag & OPOST) == 0;
      },
      std::chrono::seconds(10));
  EXPECT_TRUE(raw_again) << "the terminal side stayed in cooked mode";
  sim.send(SIGINT);
  const auto r = sim.finish(std::chrono::seconds(20));
  ::close(fd);
  EXPECT_EQ(r.status, kExitStopped) << r.describe();
}

// On a terminal the console is followed by a newline, so the prompt starts a line.
TEST(Cli, ATerminalGetsANewlineAfterTheConsole) {
  int master = -1;
  // Both strings are built before the fork, so the child has nothing to do but call execl.
  const std::string sim = QUILLON_SIM, elf = image("ticker");
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl(sim.c_str(), sim.c_str(), "--fast", "--time", "0.01", elf.c_str(), static_cast<char*>(nullptr));
    // This is reached only if execl failed. _exit ends the child at once, without returning into
    // the test runner or running the parent's exit handlers a second time.
    _exit(127);
  }
  std::string out;
  char buf[256];
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    const ssize_t n = read(master, buf, sizeof buf);
    if (n > 0) out.append(buf, static_cast<std::size_t>(n));
    // A read interrupted by a signal is tried again and is not taken for the end of the output.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || std::chrono::steady_clock::now() > until) break;  // EIO: the child closed its side
  }
  int status = 0;
  // The child is reaped before the master side is closed. Closing it first would hang up the
  // terminal, and the resulting SIGHUP is itself a stop signal for the simulator.
  waitpid(pid, &status, 0);
  close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kExitStopped);
  // The child's standard error is on the same terminal, so the exact comparison also shows that it
  // printed no message.
  EXPECT_EQ(out, "012\r\n");  // the terminal turns the newline into CR LF
}

}  // namespace
}  // namespace quillon::sim::test
