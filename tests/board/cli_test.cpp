// The quillon-sim command line: options, usage errors and exit statuses.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "board_test_support.h"
#include "child_process.h"
#include "options.h"

namespace quillon::sim::test {
namespace {

Options parse(std::vector<const char*> args) {
  args.insert(args.begin(), "quillon-sim");
  return parse_options(static_cast<int>(args.size()), args.data());
}

TEST(Options, ReadsEveryOption) {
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
  EXPECT_EQ(parse({}).elf, "build/firmware/Quillon.elf");
}

TEST(Options, RejectsMalformedInput) {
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

TEST(Options, ReadsTheClockTerminalLightAndStrictOptions) {
  const std::string scene = testing::TempDir() + "/scene.txt";
  {
    std::ofstream f(scene);
    f << "# time lux\n0.5 20\n\n 4 ~300   # ramp\n";
  }
  Options o = parse({"--hse", "external", "--terminal", "9600,7E2", "--lux-at", "1.5:250", "--lux-at", "3:~0",
                     "--scene", scene.c_str(), "--strict"});
  EXPECT_EQ(o.hse, HseSource::kExternal);
  EXPECT_EQ(o.terminal.text(), "9600 7E2");
  EXPECT_TRUE(o.strict);
  ASSERT_EQ(o.lux_at.size(), 4u);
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

// Exit status of quillon-sim run with `args`; its standard output into `out`.
int run_sim(std::vector<std::string> args, std::string* out = nullptr) {
  args.insert(args.begin(), QUILLON_SIM);
  const ::quillon::test::ChildResult r = ::quillon::test::run_to_end(args, {}, std::chrono::seconds(30));
  if (out) *out = r.out;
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
  EXPECT_EQ(run_sim({"--fast", "--time", "0.01", "--terminal", "9600", "--strict", image("ticker")}), kExitProblem);
  EXPECT_EQ(run_sim({"--fast", "--time", "1", "--strict", image("trap7")}), kExitStuck);
  std::string help;
  EXPECT_EQ(run_sim({"--help"}, &help), 0);
  EXPECT_NE(help.find("7 a problem was reported under --strict"), std::string::npos);
  EXPECT_NE(help.find("usage: quillon-sim"), std::string::npos);
}

}  // namespace
}  // namespace quillon::sim::test
