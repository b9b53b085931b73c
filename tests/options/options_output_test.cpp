// What both programs write with options: JSON and CSV records read back by
// Python's parsers, the node-exporter textfile by the Prometheus client's,
// --once under bus faults, --calibrate against a scene behind glass, stops at
// any moment in the record formats, and auto gain from darkness to beyond
// the sensor's range and back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "options_run.h"

namespace quillon::test {
namespace {

// Fixed counts make each good pass give the same reading, so records can be compared as whole
// strings however many passes a run makes.
const std::string kCounts = "QUILLON_SIM_COUNTS=1000,200";
// Fields are status, gain, cycles, lux and the two raw counts. The time is left out because it
// changes from run to run. Tests that set neither gain nor cycles expect the defaults 16x and 148.
const std::string kOkRecord = "ok 16x 148 5.125 1000 200";

// The size test has to come first: for a text shorter than the ending the unsigned subtraction
// wraps to a huge position, and compare would throw out_of_range.
bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Records on stdout until `count` lines have come, then the stop.
ChildResult records_then_stop(const Program& program, const std::vector<std::string>& settings,
                              const std::vector<std::string>& arguments, std::size_t count) {
  auto run = start_program(program, settings, arguments);
  // Newlines are counted, so a line still being written does not count, while a CSV header does. A
  // timeout is reported without leaving the function, so the program is still stopped and its
  // output returned.
  EXPECT_TRUE(run->child().wait_for_stdout(
      [&](const std::string& out) {
        return static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n')) >= count;
      },
      kStartTimeout));
  return run->stop();
}

// The start lines and the stop line on stderr: stdout holds records only.
void expect_status_lines_on_stderr(const Program& program, const ChildResult& result) {
  EXPECT_TRUE(result.exited) << result.describe();
  EXPECT_EQ(result.status, 0);
  // The two programs begin with different start lines. Only the beginning and the end of stderr
  // are fixed, so messages about bus faults may stand between them.
  EXPECT_EQ(result.err.rfind(program.has_bus ? kI2cStart : kStart, 0), 0u) << result.err;
  EXPECT_TRUE(ends_with(result.err, kStopLine)) << result.err;
}

TEST(OptionsRecords, JsonIsOneObjectALineAndTheStatusLinesGoToStderr) {
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.name);
    // In text format the start lines go to stdout; with records they must not, or a JSON reader
    // would fail on its first line.
    const ChildResult result = records_then_stop(program, {kCounts}, {"--format", "json"}, 3);
    expect_status_lines_on_stderr(program, result);
    const std::vector<std::string> records = parsed_output("json", result.out);
    ASSERT_GE(records.size(), 3u);
    for (const std::string& r : records) EXPECT_EQ(r, kOkRecord);
  }
}

TEST(OptionsRecords, CsvHasOneHeaderThenRowsOfTheSameFields) {
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.name);
    // Four lines are the header and three rows, which the size check below relies on.
    const ChildResult result = records_then_stop(program, {kCounts}, {"--format=csv"}, 4);
    expect_status_lines_on_stderr(program, result);
    EXPECT_EQ(result.out.rfind("time,lux,ch0,ch1,gain,cycles,status\n", 0), 0u);
    // The header is not among the returned rows, as each of them is compared with a reading. Its
    // exact text is checked on the raw output above.
    const std::vector<std::string> rows = parsed_output("csv", result.out);
    ASSERT_GE(rows.size(), 3u);
    for (const std::string& r : rows) EXPECT_EQ(r, kOkRecord);
  }
}

// A failed read, then saturation: lux null (empty in CSV) in both.
TEST(OptionsRecords, BusFaultAndSaturationCarryNoLux) {
  for (const char* format : {"json", "csv"}) {
    SCOPED_TRACE(format);
    // Transfer 13: the second channel read of the first pass (after the ID
    // read and the set-up's writes) on the simulated bcm2835 library.
    const ChildResult faulty = records_then_stop(kPi, {kCounts, "QUILLON_SIM_FAULT_AT=13"}, {"--format", format},
                                                 std::string(format) == "csv" ? 4 : 3);
    const std::vector<std::string> records = parsed_output(format, faulty.out);
    ASSERT_GE(records.size(), 2u);
    // Checked as a prefix, up to the space after "-": what the counts of a failed pass look like
    // is left open.
    EXPECT_EQ(records[0].rfind("bus_fault 16x 148 - ", 0), 0u) << records[0];
    // The fault happens once, so the last record must be a normal reading again: the program has
    // to recover without a restart.
    EXPECT_EQ(records.back(), kOkRecord);

    // Channel 0 at 65535, the top of a 16-bit count, has no true value to compute lux from. Two
    // lines give a CSV header and one row, or two JSON records.
    const ChildResult saturated = records_then_stop(kI2c, {"QUILLON_SIM_COUNTS=65535,1000"}, {"--format", format}, 2);
    const std::vector<std::string> bright = parsed_output(format, saturated.out);
    ASSERT_GE(bright.size(), 1u);
    EXPECT_EQ(bright[0], "saturated 16x 148 - 65535 1000");
  }
}

TEST(OptionsRecords, TimeIsTheRealTimeClockInUtc) {
  // The precise clock, as the program reads it: time() reads the kernel's
  // coarse copy, up to a tick behind, so near a second's turn it could name
  // the second before the program's.
  const std::time_t before = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  const EndedRun run = run_until_it_ends(kI2c, {kCounts}, {"--once", "--format", "json"});
  const std::time_t after = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::smatch m;
  ASSERT_TRUE(std::regex_search(run.result.out, m, std::regex(R"re("time":"([0-9T:.Z-]+)")re")));
  std::tm utc{};
  ASSERT_NE(strptime(m[1].str().c_str(), "%Y-%m-%dT%H:%M:%S", &utc), nullptr);
  const std::time_t stamped = timegm(&utc);
  EXPECT_GE(stamped, before);
  EXPECT_LE(stamped, after);
}

// --- the textfile -------------------------------------------------------------

TEST(OptionsPromFile, EveryPassReplacesAWholeTextfileReadableByNodeExporter) {
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.name);
    ScratchDir dir;
    // quillon-pi run as root writes as nobody once it has given root up.
    ::chmod(dir.path().c_str(), 0777);
    const std::string prom = dir.file("quillon.prom");
    const std::time_t before = std::time(nullptr);
    auto run = start_program(program, {kCounts}, {"--prom-file", prom});
    ASSERT_TRUE(run->wait_for_pass_lines(3));
    const ChildResult result = run->stop();
    EXPECT_EQ(result.status, 0) << result.err;
    // The textfile comes in addition to the text output, so the start and stop lines stay on
    // stdout and stderr has nothing to carry.
    EXPECT_EQ(result.err, "");

    // Read after the program has ended, so no later pass can replace the file between this read
    // and the checks below.
    const std::vector<std::string> samples = parsed_output("prom", read_file(prom));
    for (const char* expected :
         {"TYPE quillon_illuminance_lux gauge", "quillon_illuminance_lux{} 5.125",
          "quillon_channel_counts{channel=\"0\"} 1000.0", "quillon_channel_counts{channel=\"1\"} 200.0",
          "quillon_gain{} 16.0", "quillon_integration_cycles{} 148.0", "quillon_saturated{} 0.0",
          "TYPE quillon_bus_faults counter", "quillon_bus_faults_total{} 0.0"}) {
      EXPECT_NE(std::find(samples.begin(), samples.end(), expected), samples.end()) << expected;
    }
    const auto stamp = std::find_if(samples.begin(), samples.end(), [](const std::string& s) {
      return s.rfind("quillon_last_reading_timestamp_seconds{} ", 0) == 0;
    });
    ASSERT_NE(stamp, samples.end());
    const double seconds = std::stod(stamp->substr(stamp->find(' ') + 1));
    EXPECT_GE(seconds, static_cast<double>(before));
    // One second of room, because the stamp can carry a fraction: a reading at 12.9 s would be
    // later than a std::time of 12 in that same second.
    EXPECT_LE(seconds, static_cast<double>(std::time(nullptr)) + 1);

    struct stat st {};
    ASSERT_EQ(::stat(prom.c_str(), &st), 0);
    // The exporter normally runs as another user, so the file must be readable for everyone and
    // writable for its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // Nothing but the file: the temporary one was renamed over it.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(prom).parent_path())) {
      names.push_back(e.path().filename().string());
    }
    // Comparing the full list catches a temporary file left behind under whatever name it has.
    EXPECT_EQ(names, std::vector<std::string>{"quillon.prom"});
  }
}

TEST(OptionsPromFile, BusFaultsAreCountedAndSaturationShown) {
  ScratchDir dir;
  ::chmod(dir.path().c_str(), 0777);
  const std::string prom = dir.file("q.prom");
  // The first pass meets the fault and the later ones saturate, so no pass of this run gives a lux
  // value. The file must then hold nan, not 0, which would read as darkness.
  auto run = start_program(kPi, {"QUILLON_SIM_COUNTS=65535,0", "QUILLON_SIM_FAULT_AT=13"}, {"--prom-file", prom});
  // Four lines take the run well past the faulty pass. The counter must still be 1 afterwards: it
  // keeps its value over good passes and does not count saturation as a fault.
  ASSERT_TRUE(run->wait_for_pass_lines(4));
  run->stop();
  const std::vector<std::string> samples = parsed_output("prom", read_file(prom));
  for (const char* expected : {"quillon_illuminance_lux{} nan", "quillon_saturated{} 1.0",
                               "quillon_bus_faults_total{} 1.0", "quillon_channel_counts{channel=\"0\"} 65535.0"}) {
    EXPECT_NE(std::find(samples.begin(), samples.end(), expected), samples.end()) << expected;
  }
  // No ok reading yet: no time of one.
  EXPECT_TRUE(std::none_of(samples.begin(), samples.end(), [](const std::string& s) {
    return s.rfind("quillon_last_reading_timestamp_seconds", 0) == 0;
  }));
}

TEST(OptionsPromFile, AFolderThatTakesNoFileStopsTheStartWithStatus1) {
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.name);
    const EndedRun run = run_until_it_ends(program, {kCounts}, {"--prom-file", "/nonexistent-quillon/q.prom"});
    // Status 1, as the name ends in .prom and the option itself is accepted; the folder is what
    // fails, and it must be found out at the start, not at the first write.
    EXPECT_EQ(run.result.status, 1);
    EXPECT_EQ(run.result.err,
              std::string(program.name) +
                  ": --prom-file /nonexistent-quillon/q.prom: cannot write in /nonexistent-quillon: No such file or "
                  "directory\n");
    // No pass was made.
    EXPECT_EQ(run.result.out.find("lux ="), std::string::npos);
  }
}

// --- --once -----------------------------------------------------------------------

TEST(OptionsOnce, TheFirstReadingAfterAFaultAloneThenStatus0) {
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.name);
    // The first pass's channel read fails; the set-up after it brings the reading.
    const EndedRun run =
        run_until_it_ends(program, {kCounts, "QUILLON_SIM_FAULT_AT=13"}, {"--once", "--format", "json"});
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    // Exactly one record, and a good one. In a continuous run the same fault gives a bus_fault
    // record; with --once the failed pass must leave nothing on stdout.
    EXPECT_EQ(parsed_output("json", run.result.out), std::vector<std::string>{kOkRecord});
  }
}

TEST(OptionsOnce, ASensorThatNeverAnswersEndsWithStatus1AndTheReason) {
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.name);
    const EndedRun run = run_until_it_ends(program, {"QUILLON_SIM_NO_SENSOR=1"}, {"--once", "--format", "json"});
    EXPECT_EQ(run.result.status, 1);
    // A script that reads stdout gets no record at all, so it cannot take a failure for a reading.
    EXPECT_EQ(run.result.out, "");
    // Just the end of stderr is compared, which leaves room for messages from the failed passes
    // before the final reason.
    EXPECT_TRUE(ends_with(run.result.err, std::string(program.name) +
                                              ": no reading: the sensor did not answer in 5 passes, each after a "
                                              "new set-up\n"))
        << run.result.err;
  }
}

// --- --calibrate ----------------------------------------------------------------------

double factor_in(const std::string& line) {
  std::smatch m;
  return std::regex_search(line, m, std::regex(R"(--attenuation ([0-9]+\.[0-9]{6})$)")) ? std::stod(m[1]) : -1;
}

TEST(OptionsCalibrate, BehindGlassTheFactorBringsTheReadingToTheReference) {
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.name);
    // The meter beside the glass shows 250 lux; behind it the sensor sees 100.
    const std::string behind_glass = "QUILLON_SIM_LUX=100";
    // The factor is reference over reading: 250 / 100 = 2.5. Auto gain is given so that the second
    // line of the output has an option to carry over.
    const EndedRun run = run_until_it_ends(program, {behind_glass}, {"--gain", "auto", "--calibrate", "250"});
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    const std::vector<std::string> lines = split_lines(run.result.out);
    ASSERT_EQ(lines.size(), 2u) << run.result.out;
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(attenuation 2\.[0-9]{6}: reference 250\.000 lux, )"
                                                      R"(mean of 5 readings [0-9]+\.[0-9]{3} lux)")))
        << lines[0];
    // The second line is a command to use from now on: it keeps --gain auto, because the factor
    // was measured with it, and has --attenuation in place of --calibrate.
    EXPECT_EQ(lines[1].rfind(std::string(program.name) + " --gain auto --attenuation ", 0), 0u) << lines[1];
    const double factor = factor_in(lines[1]);
    // One percent of 2.5. The simulated sensor's lux need not come out at exactly 100, and the
    // factor moves with it.
    EXPECT_NEAR(factor, 2.5, 0.025);

    char factor_text[32];
    // Six decimals again, so the second run gets the factor exactly as the first one printed it.
    std::snprintf(factor_text, sizeof factor_text, "%.6f", factor);
    const EndedRun corrected = run_until_it_ends(
        program, {behind_glass}, {"--gain", "auto", "--attenuation", factor_text, "--once", "--format", "json"});
    const std::vector<std::string> records = parsed_output("json", corrected.result.out);
    ASSERT_EQ(records.size(), 1u);
    std::istringstream fields(records[0]);
    std::string status, gain, cycles;
    double lux = 0;
    fields >> status >> gain >> cycles >> lux;
    // Tighter than the factor's own check: a reading that is a little off gives a factor off the
    // other way, and the two cancel. A record without lux leaves 0 here and fails.
    EXPECT_NEAR(lux, 250.0, 1.0) << records[0];
  }
}

TEST(OptionsCalibrate, SaturationOrNoSensorEndWithStatus1AndTheReason) {
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.name);
    // No --gain, so the run stays at 16x. A saturated reading is just a lower bound of the light,
    // and a factor from it would be wrong without any sign of it.
    const EndedRun bright = run_until_it_ends(program, {"QUILLON_SIM_COUNTS=65535,100"}, {"--calibrate", "300"});
    EXPECT_EQ(bright.result.status, 1);
    EXPECT_EQ(bright.result.out, "");
    EXPECT_TRUE(ends_with(bright.result.err, std::string(program.name) +
                                                 ": calibration: the light saturates the sensor at 16x, 148 cycles; "
                                                 "calibrate under less light or with --gain auto\n"))
        << bright.result.err;
    const EndedRun absent = run_until_it_ends(program, {"QUILLON_SIM_NO_SENSOR=1"}, {"--calibrate", "300"});
    EXPECT_EQ(absent.result.status, 1);
    EXPECT_NE(absent.result.err.find("no reading: the sensor did not answer in 5 passes"), std::string::npos);
    // Darkness gives a reading of 0, and 300 / 0 is no factor, so this needs a reason of its own
    // beside the missing sensor.
    const EndedRun dark = run_until_it_ends(program, {"QUILLON_SIM_LUX=0"}, {"--calibrate", "300"});
    EXPECT_EQ(dark.result.status, 1);
    EXPECT_TRUE(ends_with(dark.result.err, "calibration: the sensor reads 0 lux; calibrate under more light\n"));
  }
}

// --- stops ----------------------------------------------------------------------------

// A stop signal as the Nth library call begins: the stop line on stderr, every
// record on stdout whole.
TEST(OptionsStop, AtAnyMomentTheStopLineGoesToStderrAndTheLastRecordIsWhole) {
  // Lux is left open here, while the other fields are fixed. The pattern must match the whole
  // line, so a record cut off anywhere fails.
  const std::regex json_line(R"(\{"time":"[0-9T:.Z-]+","lux":[0-9.]+,"ch0":1000,"ch1":200,"gain":"16x",)"
                             R"("cycles":148,"status":"ok"\})");
  // The first alternative is the header, which is a line of its own and may be the last one if the
  // stop comes early.
  const std::regex csv_line(R"((time,lux,ch0,ch1,gain,cycles,status|[0-9T:.Z-]+,5\.125,1000,200,16x,148,ok))");
  for (const Program& program : kPrograms) {
    for (const char* format : {"json", "csv"}) {
      // Spread from the first library call to the fortieth, so stops fall in the set-up as well as
      // in later work. Each number gets a fresh process.
      for (const int call : {1, 4, 9, 14, 17, 22, 26, 31, 40}) {
        SCOPED_TRACE(std::string(program.name) + " " + format + " call " + std::to_string(call));
        auto run = start_program(program, {kCounts, "QUILLON_SIM_SIGNAL_AT=" + std::to_string(call) + ",15"},
                                 {"--format", format});
        // Waits for the program to end by itself: the simulator sends the signal at the chosen
        // call, and a second one from the test would blur which of them was handled.
        const ChildResult result = run->child().finish(kEndTimeout);
        EXPECT_TRUE(result.exited) << result.describe();
        EXPECT_EQ(result.status, 0);
        EXPECT_TRUE(ends_with(result.err, kStopLine)) << result.err;
        // A stop before the first record leaves stdout empty, which is fine. Otherwise the last
        // byte must be a newline, since splitting into lines alone would not reveal a missing one.
        EXPECT_TRUE(result.out.empty() || result.out.back() == '\n') << result.out;
        for (const std::string& line : split_lines(result.out)) {
          EXPECT_TRUE(std::regex_match(line, std::string(format) == "json" ? json_line : csv_line)) << line;
        }
      }
    }
  }
}

// --- auto gain -------------------------------------------------------------------------

struct Parsed {
  std::string status;
  std::string gain;
  // -1 when the record has no lux. A real reading is never negative, so it cannot be mistaken for
  // darkness.
  double lux = 0;
};

// Splits on spaces in the order of kOkRecord. Cycles are read merely to reach lux, and the counts
// behind it are ignored.
std::vector<Parsed> parse_records(const std::vector<std::string>& lines) {
  std::vector<Parsed> records;
  for (const std::string& line : lines) {
    std::istringstream fields(line);
    Parsed p;
    std::string cycles, lux;
    fields >> p.status >> p.gain >> cycles >> lux;
    // "-" must be handled before std::stod, which throws on text without a number.
    p.lux = lux == "-" ? -1 : std::stod(lux);
    records.push_back(p);
  }
  return records;
}

// Sensor seconds: dim light (0.5 lux), 5 klx (far past the fixed 16x ceiling
// of about 287 lux), 50 klx (past what the chip counts even at 1x: saturated),
// 100 lux, then 0.5 lux again; each level several passes. At 111x the
// simulated chip's gain (111 on both channels) and the formula's (107 and 115)
// differ by about 10 %.
TEST(OptionsAutoGain, FromDarknessToDaylightAndBack) {
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.name);
    const ChildResult result = records_then_stop(
        program,
        {"QUILLON_SIM_LUX=0.5", "QUILLON_SIM_LUX_AT=5:5000,9:50000,13:100,17:0.5", "QUILLON_SIM_TIME_SCALE=0.05"},
        {"--gain", "auto", "--format", "json"}, 45);
    const std::vector<Parsed> records = parse_records(parsed_output("json", result.out));
    // Fewer than the 45 lines waited for, so the length check does not depend on the exact count.
    // Whether the run got through all the light levels is decided by the searches below.
    ASSERT_GE(records.size(), 40u);
    // The phases in order, each with a reading of its level at the gain it needs.
    auto at = records.begin();
    // Each search starts where the last one stopped, so the levels must appear in this order.
    // After a miss the position is the end of the list, and the searches that follow fail as well.
    auto find = [&](auto&& match) {
      at = std::find_if(at, records.end(), match);
      return at != records.end();
    };
    // Three percent and a small fixed part: 5000 lux may be off by 150.01 and 100 lux by 3.01.
    auto near = [](double lux, double level) { return std::abs(lux - level) <= level * 0.03 + 0.01; };
    // Needs more room than near, which would allow 0.025 here: at 111x the reading may be about 10
    // % off, 0.05 of 0.5 lux, so 0.06 covers it.
    auto dim = [](const Parsed& p) { return p.status == "ok" && p.gain == "111x" && std::abs(p.lux - 0.5) <= 0.06; };
    EXPECT_TRUE(find(dim));
    EXPECT_TRUE(find([&](const Parsed& p) { return p.status == "ok" && p.gain == "1x" && near(p.lux, 5000); }));
    EXPECT_TRUE(find([&](const Parsed& p) { return p.status == "saturated"; }));
    EXPECT_TRUE(find([&](const Parsed& p) { return p.status == "ok" && near(p.lux, 100); }));
    // The same test as at the start, now searched for after the 100 lux reading: it shows that the
    // gain went back up to 111x and did not stay where daylight had put it.
    EXPECT_TRUE(find(dim));
    // Every ok reading is one of the levels, or between two at a change.
    for (const Parsed& p : records) {
      if (p.status == "ok") {
        // Readings taken across a change may lie between two levels, so just an upper limit is
        // set. 5000 lux stays below it; an ok record claiming the 50000 lux phase would not.
        EXPECT_LE(p.lux, 10800) << "more than the chip can count";
      }
    }
  }
}

}  // namespace
}  // namespace quillon::test
