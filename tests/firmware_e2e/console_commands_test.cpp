// Commands typed on the console (quillon-sim --type): the replies, and what
// the firmware then does on the bus and in its passes. Typed in the pause
// after the first pass (about 2.46 s to 2.96 s).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillon_sim.h"
#include "sim_trace.h"

namespace quillon::e2e {
namespace {

constexpr const char* kTypedAt = "2.6:";
constexpr const char* kHelp =
    "> commands: help, version, status, gain 1x|8x|16x|111x, cycles N (64..255),\n\t"
    "> interval MS (0..60000), thresholds LOW,HIGH (counts), attenuation F, decimals N (0..3),\n\t"
    "> format text|json, save, defaults\n\t";

// The "> " lines of a console, and the console without them.
struct Split {
  std::string replies, rest;
};
Split split_replies(const std::string& out) {
  Split s;
  std::size_t at = 0;
  while (at < out.size()) {
    std::size_t end = out.find("\n\t", at);
    end = end == std::string::npos ? out.size() : end + 2;
    (out.compare(at, 2, "> ") == 0 ? s.replies : s.rest) += out.substr(at, end - at);
    at = end;
  }
  return s;
}

// Register writes (command byte and value) made after `from` seconds.
std::vector<std::string> writes_after(const SimRun& run, double from) {
  std::vector<std::string> shapes;
  for (const I2cTransaction& t : i2c_transactions(run.trace)) {
    if (!t.read && t.seconds > from) shapes.push_back(t.shape());
  }
  return shapes;
}

bool contains_in_order(const std::vector<std::string>& list, const std::vector<std::string>& wanted) {
  std::size_t i = 0;
  for (const std::string& s : list) {
    if (i < wanted.size() && s == wanted[i]) ++i;
  }
  return i == wanted.size();
}

struct CommandCase {
  const char* name;
  std::string typed;
  std::string replies;                 // every "> " line, in order
  std::vector<std::string> bus_after;  // register writes that follow, in order
};

class FirmwareCommand : public ::testing::TestWithParam<CommandCase> {};

TEST_P(FirmwareCommand, RepliesAndActs) {
  QUILLON_REQUIRE_FIRMWARE();
  const CommandCase& c = GetParam();
  const SimRun run =
      run_sim({"--counts", "1000,200", "--time", "4", "--trace", "--type", std::string(kTypedAt) + c.typed});
  ASSERT_EQ(run.process.status, kExitNormal) << run.process.describe();
  const Split console = split_replies(run.process.out);
  EXPECT_EQ(console.replies, c.replies);
  const ConsoleLog log = parse_console(console.rest);
  EXPECT_TRUE(log.ok()) << log.error << "\n" << run.process.out;
  EXPECT_TRUE(contains_in_order(writes_after(run, 2.6), c.bus_after)) << run.process.err;
}

const std::string kDefaults =
    "gain 16x, cycles 148, interval 500 ms, thresholds 2000,50000, attenuation 1.000, decimals 0, format text";

INSTANTIATE_TEST_SUITE_P(
    Table, FirmwareCommand,
    ::testing::Values(
        CommandCase{"help", "help\\r", kHelp, {}},
        CommandCase{"version",
                    "version\\n",
                    "> Quillon 1.0.0, built with gain 16x, cycles 148, interval 500 ms, thresholds 2000,50000, "
                    "auto-range off\n\t> reset by power-on\n\t",
                    {}},
        CommandCase{
            "status", "status\\r", "> status: " + kDefaults + "\n\t> last counts 1000,200, bus faults 0\n\t", {}},
        // ADC off, TIMING, ANALOG, ADC on: a new integration at the new setting.
        CommandCase{"gain",
                    "gain 8x\\r",
                    "> set: gain 8x, cycles 148, interval 500 ms, thresholds 2000,50000, attenuation 1.000, decimals "
                    "0, format text\n\t",
                    {"W 80 01", "W 81 6C", "W 87 01", "W 80 03"}},
        CommandCase{"cycles",
                    "cycles 100\\r",
                    "> set: gain 16x, cycles 100, interval 500 ms, thresholds 2000,50000, attenuation 1.000, decimals "
                    "0, format text\n\t",
                    {"W 80 01", "W 81 9C", "W 87 02", "W 80 03"}},
        CommandCase{"thresholds",
                    "thresholds 100,1000\\r",
                    "> set: gain 16x, cycles 148, interval 500 ms, thresholds 100,1000, attenuation 1.000, decimals 0, "
                    "format text\n\t",
                    {"W 83 64", "W 84 00", "W 85 E8", "W 86 03"}},
        CommandCase{"interval",
                    "interval 0\\r",
                    "> set: gain 16x, cycles 148, interval 0 ms, thresholds 2000,50000, attenuation 1.000, decimals 0, "
                    "format text\n\t",
                    {}},
        CommandCase{"attenuation",
                    "attenuation 2.5\\r",
                    "> set: gain 16x, cycles 148, interval 500 ms, thresholds 2000,50000, attenuation 2.500, decimals "
                    "0, format text\n\t",
                    {}},
        CommandCase{"bad_attenuation",
                    "attenuation 0\\rattenuation 1.2345\\r",
                    "> attenuation: allowed 0.001..100 (up to 3 decimals; 2 for glass that passes half the light)\n\t"
                    "> attenuation: allowed 0.001..100 (up to 3 decimals; 2 for glass that passes half the light)\n\t",
                    {}},
        CommandCase{"bad_format", "format xml\\r", "> format: allowed text, json\n\t", {}},
        CommandCase{"bad_decimals", "decimals 4\\r", "> decimals: allowed 0..3\n\t", {}},
        CommandCase{"bad_gain", "gain 2x\\r", "> gain: allowed 1x, 8x, 16x, 111x\n\t", {}},
        CommandCase{"gain_auto", "gain auto\\r", "> gain auto: needs a build with QUILLON_AUTO_RANGE=ON\n\t", {}},
        CommandCase{"bad_cycles", "cycles 10\\r", "> cycles: allowed 64..255\n\t", {}},
        CommandCase{"bad_interval", "interval 60001\\r", "> interval: allowed 0..60000 (ms)\n\t", {}},
        CommandCase{"bad_thresholds",
                    "thresholds 5,4\\r",
                    "> thresholds: allowed LOW,HIGH, 0..65535 counts, LOW <= HIGH\n\t",
                    {"W 83 D0", "W 86 C3"}},
        CommandCase{"unknown", "frobnicate\\r", "> unknown command 'frobnicate'\n\t" + std::string(kHelp), {}},
        // The line editor: backspace, CR LF as one end, blank lines, 63
        // characters taken, 64 refused whole.
        CommandCase{"backspace",
                    "gaix\\b\\bin 1x\\r\\n\\r",
                    "> set: gain 1x, cycles 148, interval 500 ms, thresholds 2000,50000, attenuation 1.000, decimals "
                    "0, format text\n\t",
                    {"W 87 00"}},
        CommandCase{"longest_line",
                    "statuX" + std::string(57, 'x') + "\\r",
                    "> unknown command 'statuX" + std::string(57, 'x') + "'\n\t" + kHelp,
                    {}},
        CommandCase{"overlong_line",
                    "status" + std::string(58, ' ') + "\\rstatus\\r",
                    "> line refused: longer than 63 characters\n\t> status: " + kDefaults +
                        "\n\t> last counts 1000,200, bus faults 0\n\t",
                    {}}),
    [](const ::testing::TestParamInfo<CommandCase>& p) { return std::string(p.param.name); });

// With the interval at 0 the passes follow one another at the integration's
// pace: twice as many in the same time.
TEST(FirmwareCommands, AShorterIntervalGivesMorePasses) {
  QUILLON_REQUIRE_FIRMWARE();
  const SimRun plain = run_sim({"--counts", "1000,200", "--time", "8"});
  const SimRun fast = run_sim({"--counts", "1000,200", "--time", "8", "--type", "2.6:interval 0\\r"});
  ASSERT_EQ(fast.process.status, kExitNormal) << fast.process.describe();
  const ConsoleLog a = parse_console(split_replies(plain.process.out).rest);
  const ConsoleLog b = parse_console(split_replies(fast.process.out).rest);
  ASSERT_TRUE(a.ok() && b.ok()) << a.error << b.error;
  EXPECT_GT(b.complete_passes(), a.complete_passes() + 5) << fast.process.out;
}

// Attenuation and decimals change the lux line only: 1000,200 counts at 16x
// and 148 cycles are 5.18 lux by the formula (5 rounded), times 2.5.
TEST(FirmwareCommands, AttenuationAndDecimalsShapeTheLuxLine) {
  QUILLON_REQUIRE_FIRMWARE();
  const SimRun run = run_sim({"--counts", "1000,200", "--time", "4.5", "--type", "2.6:decimals 2\\rattenuation 2.5\\r",
                              "--type", "3.5:attenuation 1\\rdecimals 0\\r"});
  ASSERT_EQ(run.process.status, kExitNormal) << run.process.describe();
  const std::string rest = split_replies(run.process.out).rest;
  EXPECT_EQ(rest, std::string(kStartLines) + "lux = 5\n\tinterrupt = 1\n\t" + "lux = 12.95\n\tinterrupt = 1\n\t" +
                      "lux = 12.95\n\tinterrupt = 1\n\t" + "lux = 5\n\tinterrupt = 1\n\t")
      << run.process.out;
}

// `format json`: one record a pass, the Linux programs' record without the
// time stamp, and no interrupt or set-up lines; a saturated or failed pass
// has lux null and says which.
TEST(FirmwareCommands, FormatJsonPrintsOneRecordAPass) {
  QUILLON_REQUIRE_FIRMWARE();
  const SimRun run = run_sim({"--counts", "1000,200", "--time", "3.6", "--type", "2.6:format json\\rattenuation 2\\r"});
  ASSERT_EQ(run.process.status, kExitNormal) << run.process.describe();
  EXPECT_EQ(split_replies(run.process.out).rest,
            std::string(kStartLines) + "lux = 5\n\tinterrupt = 1\n\t" +
                "{\"lux\":10.360,\"ch0\":1000,\"ch1\":200,\"gain\":\"16x\",\"cycles\":148,\"status\":\"ok\"}\n\t" +
                "{\"lux\":10.360,\"ch0\":1000,\"ch1\":200,\"gain\":\"16x\",\"cycles\":148,\"status\":\"ok\"}\n\t")
      << run.process.out;
  const SimRun bright = run_sim({"--counts", "65535,200", "--time", "3.2", "--type", "2.6:format json\\r"});
  EXPECT_NE(bright.process.out.find("{\"lux\":null,\"ch0\":65535,\"ch1\":200,\"gain\":\"16x\",\"cycles\":148,"
                                    "\"status\":\"saturated\"}\n\t"),
            std::string::npos)
      << bright.process.out;
}

// Lines typed at full speed while the firmware prints: none of their bytes
// is lost (an overrun is a problem under --strict), every command answered.
TEST(FirmwareCommands, LinesTypedWhileALineIsPrintedAreAllAnswered) {
  QUILLON_REQUIRE_FIRMWARE();
  std::string typed;
  for (int i = 0; i < 6; ++i) typed += "thresholds 2000,50000\\r";
  // The first pass prints at about 2.455 s; the typing spans it.
  const SimRun run = run_sim({"--counts", "1000,200", "--time", "3.4", "--stats", "--type", "2.45:" + typed});
  ASSERT_EQ(run.process.status, kExitNormal) << run.process.describe();
  std::string expected;
  for (int i = 0; i < 6; ++i) expected += "> set: " + kDefaults + "\n\t";
  EXPECT_EQ(split_replies(run.process.out).replies, expected) << run.process.out;
  EXPECT_EQ(stats_of(run)["usart2_rx_overruns"], 0);
  EXPECT_EQ(stats_of(run)["usart2_rx_frames"], 6 * 22);
}

// Nothing typed: not one byte on the console or the bus differs from a
// firmware without the commands (the transcript tests hold the exact bytes);
// a byte typed is never echoed.
TEST(FirmwareCommands, NothingTypedNothingPrinted) {
  QUILLON_REQUIRE_FIRMWARE();
  const SimRun run = run_sim({"--counts", "1000,200", "--time", "4", "--type", "2.6:\\r\\n\\r"});
  ASSERT_EQ(run.process.status, kExitNormal) << run.process.describe();
  EXPECT_EQ(run.process.out.find('>'), std::string::npos) << run.process.out;
  EXPECT_TRUE(run.console.ok()) << run.console.error;
}

}  // namespace
}  // namespace quillon::e2e
