// The command line of both programs: every option's bad values refused with
// one line and status 2 before the bus is touched, its good values reaching
// the sensor and the records, --help and --version, --bus, and the bus lock
// that keeps a second program off a bus in use.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "options_run.h"

namespace quillon::test {
namespace {

// Exact, whole-string search: "87 0" does not find "87 02", so the register writes in the tables
// below must be spelled in full. Order and repeats play no part.
bool has(const std::vector<std::string>& all, const std::string& one) {
  return std::find(all.begin(), all.end(), one) != all.end();
}

// --- bad input ------------------------------------------------------------

struct BadInput {
  // Passed to the program as they stand, one string per argument: {"--cycles=256"} tries the
  // joined form and {"--cycles", "0"} the form in two arguments.
  std::vector<std::string> arguments;
  std::string complaint;  // after "PROGRAM: "
  bool i2c_only = false;  // quillon-pi has no --bus, so it names it unknown
};

// GoogleTest finds this by the type's namespace and calls it when it shows a parameter. Without it
// a failing case would be shown as raw bytes instead of its command line.
void PrintTo(const BadInput& c, std::ostream* os) {
  for (const auto& a : c.arguments) *os << a << " ";
}

// Numeric rows sit just outside a limit where they can: 256 against 255, 3600001 against 3600000,
// 1000.000001 against 1000. Others have a value in range but a form that is refused: 1e3 equals
// the allowed 1000, and 10.0001 has one decimal too many. The last row puts a good --gain before
// the bad --cycles, so the complaint must name the second option.
const BadInput kBadInputs[] = {
    {{"--gain", "4x"}, "--gain '4x': expected 1x, 8x, 16x, 111x or auto"},
    {{"--gain"}, "--gain needs a value: 1x, 8x, 16x, 111x or auto"},
    {{"--cycles", "0"}, "--cycles '0': expected a whole number from 1 to 255"},
    {{"--cycles=256"}, "--cycles '256': expected a whole number from 1 to 255"},
    {{"--cycles", "12a"}, "--cycles '12a': expected a whole number from 1 to 255"},
    {{"--interval", "-1"}, "--interval '-1': expected a whole number of milliseconds from 0 to 3600000"},
    {{"--interval=3600001"}, "--interval '3600001': expected a whole number of milliseconds from 0 to 3600000"},
    {{"--thresholds", "3000,2000"},
     "--thresholds '3000,2000': expected two raw channel-0 counts from 0 to 65535, LOW not above HIGH"},
    {{"--thresholds", "0,65536"},
     "--thresholds '0,65536': expected two raw channel-0 counts from 0 to 65535, LOW not above HIGH"},
    {{"--thresholds", "100"},
     "--thresholds '100': expected two raw channel-0 counts from 0 to 65535, LOW not above HIGH"},
    {{"--attenuation", "0"}, "--attenuation '0': expected a number above 0 and at most 1000, up to 6 decimals"},
    {{"--attenuation=1000.000001"},
     "--attenuation '1000.000001': expected a number above 0 and at most 1000, up to 6 decimals"},
    {{"--attenuation", "1e3"}, "--attenuation '1e3': expected a number above 0 and at most 1000, up to 6 decimals"},
    {{"--calibrate", "0"}, "--calibrate '0': expected an illuminance above 0 and at most 200000 lux, up to 3 decimals"},
    {{"--calibrate", "10.0001"},
     "--calibrate '10.0001': expected an illuminance above 0 and at most 200000 lux, up to 3 decimals"},
    {{"--decimals", "4"}, "--decimals '4': expected a whole number from 0 to 3"},
    {{"--format", "xml"}, "--format 'xml': expected text, json or csv"},
    {{"--prom-file", "/tmp/quillon.txt"}, "--prom-file '/tmp/quillon.txt': expected a file name ending in .prom"},
    {{"--once=yes"}, "--once takes no value"},
    {{"--help=me"}, "--help takes no value"},
    {{"--frobnicate"}, "unknown option --frobnicate"},
    {{"-h"}, "unexpected argument '-h'"},
    {{"extra"}, "unexpected argument 'extra'"},
    {{"--once", "--calibrate", "100"}, "--once and --calibrate cannot be used together"},
    {{"--calibrate=100", "--attenuation", "2"}, "--attenuation and --calibrate cannot be used together"},
    {{"--calibrate", "100", "--prom-file", "/tmp/q.prom"}, "--prom-file and --calibrate cannot be used together"},
    {{"--decimals", "2", "--format", "json"},
     "--decimals applies to --format text only (json and csv carry 3 decimals)"},
    {{"--bus", "i2c-1"}, "--bus 'i2c-1': expected a device path such as /dev/i2c-1", true},
    {{"--gain", "8x", "--cycles", "300"}, "--cycles '300': expected a whole number from 1 to 255"},
};

// Empty on purpose: TEST_P needs a fixture class that carries the parameter type, and there is no
// shared set-up, as each case starts its own processes.
class OptionsBadInput : public ::testing::TestWithParam<BadInput> {};

// Each row runs once per program with no simulator settings. The refusal has to come from the
// arguments alone, before a lock, a device or a sensor matters.
TEST_P(OptionsBadInput, OneLineNamingTheOptionStatus2AndTheBusUntouched) {
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.name);
    // The one row marked i2c_only has two right answers: the program with --bus complains about
    // the path i2c-1, the other does not know the option at all.
    const bool unknown_here = GetParam().i2c_only && !program.has_bus;
    const EndedRun run = run_until_it_ends(program, {}, GetParam().arguments);
    EXPECT_TRUE(run.result.exited) << run.result.describe();
    EXPECT_EQ(run.result.status, 2);
    // Complaints belong on stderr. Anything on stdout would end up in the data of a script that
    // reads the program's records.
    EXPECT_EQ(run.result.out, "");
    const std::string complaint = unknown_here ? "unknown option --bus" : GetParam().complaint;
    // The whole of stderr is compared, so a second complaint, a missing newline or a start line
    // before the complaint fails the test as well.
    EXPECT_EQ(run.result.err, std::string(program.name) + ": " + complaint + " (--help lists the options)\n");
    EXPECT_EQ(run.trace, std::vector<std::string>{}) << "the library was used";
  }
}

// No name generator is given, so GoogleTest numbers the cases by their place in the table. A row
// added in the middle shifts the numbers after it, and a --gtest_filter on such a number then
// picks another case.
INSTANTIATE_TEST_SUITE_P(Table, OptionsBadInput, ::testing::ValuesIn(kBadInputs));

// --- good values ------------------------------------------------------------

// Each run: --once --format json on a scene of fixed counts 1000,200.
struct GoodValue {
  // Becomes the last part of the test's name, so it must be unique in the table and hold letters,
  // digits or underscores only; GoogleTest rejects other names.
  const char* name;
  std::vector<std::string> arguments;
  std::string record;               // status, gain, cycles, lux as check_output.py prints
  std::vector<std::string> writes;  // register writes the bus must carry
};

void PrintTo(const GoodValue& c, std::ostream* os) { *os << c.name; }

// Lux scales against gain and cycles: 82.004 at 1x gives 82.004 / 16 = 5.125 at 16x, and 5.125 *
// 148 / 100 = 7.585 at 100 cycles. Cycles are written as 256 - N: 148 gives 108, which is 6C, and
// 100 gives 156, which is 9C. Thresholds go out low byte first: 1000 is 03E8, so 83 carries E8 and
// 84 carries 03. Attenuation is applied to the result and needs no register write.
const GoodValue kGoodValues[] = {
    {"Defaults", {}, "ok 16x 148 5.125", {"81 6C", "87 02"}},
    {"Gain1x", {"--gain", "1x"}, "ok 1x 148 82.004", {"87 00"}},
    {"Gain8x", {"--gain=8x"}, "ok 8x 148 10.250", {"87 01"}},
    {"Gain111x", {"--gain", "111x"}, "ok 111x 148 0.798", {"87 03"}},
    // 1000 counts at 16x are below the step to 111x: auto goes there at once.
    {"GainAuto", {"--gain", "auto"}, "ok 111x 148 0.798", {"87 02", "81 6C", "87 03"}},
    {"Cycles100", {"--cycles", "100"}, "ok 16x 100 7.585", {"81 9C"}},
    {"Cycles1", {"--cycles=1"}, "ok 16x 1 758.535", {"81 FF"}},
    {"Thresholds", {"--thresholds", "1000,40000"}, "ok 16x 148 5.125", {"83 E8", "84 03", "85 40", "86 9C"}},
    {"AttenuationTwice", {"--attenuation", "2"}, "ok 16x 148 10.250", {}},
    {"AttenuationHalf", {"--attenuation=0.5"}, "ok 16x 148 2.563", {}},
    {"AttenuationFine", {"--attenuation", "1.000001"}, "ok 16x 148 5.125", {}},
    {"LastValueCounts", {"--gain", "1x", "--gain", "8x"}, "ok 8x 148 10.250", {"87 01"}},
};

// Carries the GoodValue parameter for TEST_P and holds no state between cases.
class OptionsGoodValue : public ::testing::TestWithParam<GoodValue> {};

TEST_P(OptionsGoodValue, ReachesTheSensorAndTheRecord) {
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.name);
    std::vector<std::string> arguments = GetParam().arguments;
    // The fixed options go behind the case's own, so a row must be complete: a trailing option
    // without its value would take --once as that value, and the run would not end by itself.
    arguments.insert(arguments.end(), {"--once", "--format", "json"});
    const EndedRun run = run_until_it_ends(program, {"QUILLON_SIM_COUNTS=1000,200"}, arguments);
    // A fatal check, since the output of a run that was killed or timed out says nothing. It
    // leaves the whole test, so the second program is not tried after it.
    ASSERT_TRUE(run.result.exited) << run.result.describe();
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    const std::vector<std::string> records = parsed_output("json", run.result.out);
    ASSERT_EQ(records.size(), 1u) << run.result.out;
    // The rows leave the raw counts out because they are the same for each case; " 1000 200"
    // completes the record here.
    EXPECT_EQ(records[0], GetParam().record + " 1000 200");
    const std::vector<std::string> writes = register_writes(run.trace);
    // Looks for each listed write anywhere in the run. Extra writes and their order are not
    // checked, so a row needs to name just the registers its option is about.
    for (const std::string& w : GetParam().writes) EXPECT_TRUE(has(writes, w)) << "no write " << w;
    // Thresholds reach the sensor only when asked for.
    EXPECT_EQ(has(writes, "83 E8"), !GetParam().writes.empty() && GetParam().writes[0] == "83 E8");
  }
}

INSTANTIATE_TEST_SUITE_P(Table, OptionsGoodValue, ::testing::ValuesIn(kGoodValues),
                         [](const ::testing::TestParamInfo<GoodValue>& c) { return std::string(c.param.name); });

TEST(OptionsText, DecimalsAndIntervalShapeTheLines) {
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.name);
    auto run = start_program(program, {"QUILLON_SIM_COUNTS=1000,200"}, {"--decimals", "2", "--interval", "1234"});
    // Waits for two lines because the pause lies between passes; after one line the trace might
    // not hold it yet.
    ASSERT_TRUE(run->wait_for_pass_lines(2));
    run->stop();
    const std::vector<std::string> lines = run->pass_lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "lux = 5.13 \r\n");  // 5.125, half up
    // Accepts either spelling of the pause in the trace. regex_match takes the whole entry, so a
    // pause of 12345 ms does not pass for 1234.
    const std::regex pause(R"((bcm2835_delay|pause) 1234)");
    const std::vector<std::string> trace = run->trace();
    EXPECT_TRUE(std::any_of(trace.begin(), trace.end(), [&](const auto& l) { return std::regex_match(l, pause); }));
  }
}

TEST(OptionsText, DecimalsZeroRoundsTheExactValue) {
  // The order of scaling and rounding shows here: 5.125 * 0.1 = 0.5125 rounds to 1, while cutting
  // off the decimals would print 0.
  const EndedRun run =
      run_until_it_ends(kI2c, {"QUILLON_SIM_COUNTS=1000,200"}, {"--once", "--decimals=0", "--attenuation", "0.1"});
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(run.result.out, kI2cStart + "lux = 1 \r\n");  // 0.5125
}

// --- help, version, bus -------------------------------------------------------

TEST(OptionsInfo, HelpAndVersionPrintOnStandardOutputAndTouchNothing) {
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.name);
    // --help stands between a good option and an unknown one. Status 0 and an empty stderr show
    // that --bogus behind it raises no complaint.
    const EndedRun help = run_until_it_ends(program, {}, {"--gain", "8x", "--help", "--bogus"});
    EXPECT_EQ(help.result.status, 0);
    EXPECT_EQ(help.result.err, "");
    // rfind with position 0 can match at the very start only, so this is a prefix test that does
    // not search the rest of the text.
    EXPECT_EQ(help.result.out.rfind(std::string("Usage: ") + program.name + " [OPTION]...\n", 0), 0u);
    for (const char* option : {"--gain GAIN", "--format FORMAT", "--prom-file PATH", "--once", "--calibrate REF_LUX"}) {
      EXPECT_NE(help.result.out.find(option), std::string::npos) << option;
    }
    // Comparing two truth values checks both sides: the program with --bus must list it, and the
    // one without must not.
    EXPECT_EQ(help.result.out.find("--bus PATH") != std::string::npos, program.has_bus);
    EXPECT_EQ(help.trace, std::vector<std::string>{});

    const EndedRun version = run_until_it_ends(program, {}, {"--version"});
    EXPECT_EQ(version.result.status, 0);
    // The second line states the build's defaults. The bus is part of it just for the program that
    // can choose one, so the expected text is put together per program.
    const std::string expected = std::string(program.name) + " " + QUILLON_VERSION +
                                 "\nbuilt with: gain 16x, 148 cycles, pause 500 ms, auto-range off" +
                                 (program.has_bus ? std::string(", bus ") + kI2cBus : std::string()) + "\n";
    EXPECT_EQ(version.result.out, expected);
    EXPECT_EQ(version.trace, std::vector<std::string>{});
  }
}

// Every option line of --help: "  --name [VALUE]", then its text after at
// least two spaces at the text column, or alone with its text on the next
// line; every other line of the table is text at that column.
TEST(OptionsInfo, HelpKeepsEveryOptionApartFromItsText) {
  // Counted from 0, so l[24] is the first character of the text. With two spaces of distance an
  // option may take 22 characters: "  --calibrate REF_LUX" has 21 and fits, one of 23 needs a line
  // of its own.
  constexpr std::size_t kTextColumn = 24;
  const std::regex option_line(R"(  --[a-z][a-z0-9-]*( [A-Z_,]+)?)");
  const std::string indent(kTextColumn, ' ');
  // Judges a line that holds both parts by its first 24 characters: with the padding removed they
  // must be an option and nothing else, and the text must begin exactly at the column.
  const auto option_then_text = [&](const std::string& l) {
    const std::string left = l.substr(0, std::min(l.size(), kTextColumn));
    // On a blank left part find_last_not_of gives npos, and npos + 1 wraps to 0. The option is
    // then empty and fails the pattern instead of throwing.
    const std::string option = left.substr(0, left.find_last_not_of(' ') + 1);
    return std::regex_match(option, option_line) && option.size() + 2 <= kTextColumn && l.size() > kTextColumn &&
           l[kTextColumn] != ' ';
  };
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.name);
    const EndedRun help = run_until_it_ends(program, {}, {"--help"});
    ASSERT_EQ(help.result.status, 0);
    std::vector<std::string> lines;
    std::istringstream in(help.result.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // The table: from the first option line to the blank line after it.
    auto line = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("  --"); });
    ASSERT_NE(line, lines.end()) << help.result.out;
    std::size_t options = 0;
    bool text_due = false;  // an option alone on its line: its text comes next
    for (; line != lines.end() && !line->empty(); ++line) {
      const std::string& l = *line;
      if (!l.starts_with("  --")) {
        // Text that starts further right is refused too, which keeps continuation lines flush with
        // the first line of the text.
        EXPECT_TRUE(l.starts_with(indent) && l.size() > kTextColumn && l[kTextColumn] != ' ')
            << "expected text at column " << kTextColumn << ", got: '" << l << "'";
        text_due = false;
        continue;
      }
      // Still set here means that the line before was an option alone and no text line followed
      // it.
      EXPECT_FALSE(text_due) << "an option with no text before: '" << l << "'";
      ++options;
      if (std::regex_match(l, option_line)) {
        text_due = true;
        continue;
      }
      EXPECT_TRUE(option_then_text(l)) << "expected '  --OPTION [VALUE]', two spaces or more, then its text at column "
                                       << kTextColumn << ", got: '" << l << "'";
    }
    EXPECT_FALSE(text_due) << "the last option has no text";
    // Counts over the whole output, not just up to the blank line. A blank line inside the table
    // would end the loop above early, and the two counts would differ.
    const auto all_options =
        std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("  --"); });
    EXPECT_EQ(options, static_cast<std::size_t>(all_options)) << "the table ends early:\n" << help.result.out;
  }
}

TEST(OptionsBus, AnotherBusDeviceIsOpenedAndNamedInItsMessages) {
  // The simulated interface answers only the build's device; another is the system's.
  const EndedRun run = run_until_it_ends(kI2c, {}, {"--bus", "/dev/i2c-quillon-test-none"});
  // Status 1, not 2: the path is well formed, so the command line is accepted and the failure
  // comes from opening the device.
  EXPECT_EQ(run.result.status, 1);
  EXPECT_EQ(run.result.out, "");
  EXPECT_EQ(run.result.err,
            "quillon-i2c: cannot open /dev/i2c-quillon-test-none: No such file or directory; enable I2C with "
            "raspi-config\n");
  // Naming the build's own device explicitly must behave like leaving --bus out. The 5.125 lux
  // appear as 5, since text has no decimals by default.
  const EndedRun same = run_until_it_ends(kI2c, {"QUILLON_SIM_COUNTS=1000,200"}, {"--bus", kI2cBus, "--once"});
  EXPECT_EQ(same.result.status, 0);
  EXPECT_EQ(same.result.out, kI2cStart + "lux = 5 \r\n");
}

// --- one program per bus ---------------------------------------------------------

TEST(OptionsLock, ASecondProgramOnTheBusRefusesBeforeTouchingIt) {
  // A lock directory of its own keeps this test apart from other runs on the machine. Declared
  // before the first program, it is destroyed after it and so outlives the process that holds the
  // lock.
  ScratchDir locks;
  const std::string lock_dir = "QUILLON_LOCK_DIR=" + locks.path();
  // Under a service's umask the lock file is still open to every later program.
  const mode_t umask_before = ::umask(077);
  // The child inherits the umask in force when it starts, so it is created between the two umask
  // calls. Under 077 a file created with mode 0644 would end up as 0600; the check below therefore
  // needs the program to set the mode itself.
  I2cSimRun first({"QUILLON_SIM_COUNTS=1000,200", lock_dir});
  ::umask(umask_before);
  // A pass line proves that the first program has the lock and is reading. Without this wait the
  // second one could get there first.
  ASSERT_TRUE(first.wait_for_pass_lines(1));
  struct stat lock {};
  ASSERT_EQ(::stat((locks.path() + "/quillon-i2c-1.lock").c_str(), &lock), 0);
  EXPECT_EQ(lock.st_mode & 0777, 0644u);
  // Both programs must be refused while quillon-i2c holds the lock, so they have to agree on the
  // file and its name.
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.name);
    const EndedRun second = run_until_it_ends(program, {lock_dir}, {"--once"});
    EXPECT_EQ(second.result.status, 1);
    EXPECT_EQ(second.result.out, "");
    EXPECT_EQ(second.result.err, std::string(program.name) +
                                     ": another program is reading the sensor on i2c-1 (it holds " + locks.path() +
                                     "/quillon-i2c-1.lock); stop it first, e.g. sudo systemctl stop the quillon "
                                     "service\n");
    // An empty trace shows that the refusal came before any library call, so the running program's
    // transfers were not disturbed.
    EXPECT_EQ(second.trace, std::vector<std::string>{});
  }
  const ChildResult stopped = first.stop();
  EXPECT_EQ(stopped.status, 0);
  // Free again once the first has ended.
  const EndedRun after = run_until_it_ends(kPi, {"QUILLON_SIM_COUNTS=1000,200", lock_dir}, {"--once"});
  EXPECT_EQ(after.result.status, 0) << after.result.err;
}

}  // namespace
}  // namespace quillon::test
