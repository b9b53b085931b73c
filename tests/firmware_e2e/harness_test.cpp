// The harness judges every end-to-end test: the console reader must reject
// near misses (a stray byte, a leading zero, a missing tab) and the runner must
// kill a child that hangs.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>

#include "child_process.h"
#include "console_grammar.h"

namespace quillon::e2e {
namespace {

// One console stream and the verdict expected of parse_console. The two counts are compared only
// when ok is true, so the zeros in the rejected rows assert nothing.
struct StreamCase {
  const char* name;
  std::string stream;
  bool ok;
  std::size_t passes;
  std::size_t complete;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case by name instead
// of dumping the bytes of the struct.
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class ConsoleGrammar : public ::testing::TestWithParam<StreamCase> {};

TEST_P(ConsoleGrammar, AcceptsOnlyTheFirmwareMessages) {
  const StreamCase& c = GetParam();
  const ConsoleLog log = parse_console(c.stream);
  EXPECT_EQ(log.ok(), c.ok) << log.error;
  if (c.ok) {
    EXPECT_EQ(log.passes.size(), c.passes);
    EXPECT_EQ(log.complete_passes(), c.complete);
  }
}

// A std::string, so the rows below can append literals to it with +.
const std::string head(kStartLines);

// The Cut rows show that a stream may stop inside a line and still be accepted, but only finished
// parts count: "lux = 12\n\t" gives one pass and no complete one, because its interrupt line has
// not come, while "lux = 1" gives none, as more digits could follow. In FaultLines, fault messages
// stand in for the ID and the lux values and still make two complete passes. 65535 and 65536 sit
// on either side of the largest value accepted.
INSTANTIATE_TEST_SUITE_P(
    Streams, ConsoleGrammar,
    ::testing::Values(
        StreamCase{"Empty", "", true, 0, 0}, StreamCase{"HeadOnly", head, true, 0, 0},
        StreamCase{"TwoPasses", head + "lux = 5\n\tinterrupt = 1\n\tlux = 65535\n\tinterrupt = 0\n\t", true, 2, 2},
        StreamCase{"FaultLines",
                   "READ ID failed: sensor not responding\n\t---- i2c sensor init ----\n\t"
                   "sensor not responding\n\tinterrupt = 1\n\ttoo bright: sensor saturated\n\tinterrupt = 1\n\t",
                   true, 2, 2},
        StreamCase{"CutInsideNumber", head + "lux = 1", true, 0, 0},
        StreamCase{"CutAfterResult", head + "lux = 12\n\t", true, 1, 0},
        StreamCase{"CutInsideInterrupt", head + "lux = 12\n\tinterr", true, 1, 0},
        StreamCase{"LeadingZero", head + "lux = 05\n\tinterrupt = 1\n\t", false, 0, 0},
        StreamCase{"TooLarge", head + "lux = 65536\n\tinterrupt = 1\n\t", false, 0, 0},
        StreamCase{"Signed", head + "lux = -1\n\tinterrupt = 1\n\t", false, 0, 0},
        StreamCase{"CarriageReturn", head + "lux = 1\r\n\tinterrupt = 1\n\t", false, 0, 0},
        StreamCase{"MissingTab", head + "lux = 1\ninterrupt = 1\n\t", false, 0, 0},
        StreamCase{"TwoResults", head + "lux = 1\n\tlux = 2\n\tinterrupt = 1\n\t", false, 0, 0},
        StreamCase{"InterruptFirst", head + "interrupt = 1\n\t", false, 0, 0},
        StreamCase{"LowerCaseId", "READ ID = 0x9a\n\t", false, 0, 0},
        StreamCase{"NoInitLine", "READ ID = 0x90\n\tlux = 1\n\t", false, 0, 0},
        StreamCase{"Garbage", head + "lux = 1\n\tinterrupt = 2\n\t", false, 0, 0}),
    [](const ::testing::TestParamInfo<StreamCase>& p) { return std::string(p.param.name); });

TEST(ConsoleGrammarValues, KeepsTheIdAndTheValues) {
  const ConsoleLog log = parse_console("READ ID = 0x9B\n\t---- i2c sensor init ----\n\tlux = 145\n\tinterrupt = 0\n\t");
  ASSERT_TRUE(log.ok()) << log.error;
  EXPECT_TRUE(log.id_read_ok);
  EXPECT_EQ(log.id, 0x9B);
  // An ASSERT, because passes[0] below would read past the end of an empty list.
  ASSERT_EQ(log.passes.size(), 1U);
  EXPECT_EQ(log.passes[0].lux, 145U);
  EXPECT_EQ(log.passes[0].interrupt, 0);
}

// exec makes sleep take over the shell's process, so a kill of the child reaches the sleeper
// itself and no grandchild is left holding the output pipe.
TEST(ProcessRunner, KillsAChildThatOutlivesItsLimit) {
  constexpr double kChildSeconds = 30;
  const test::ChildResult r =
      test::run_to_end({"/bin/sh", "-c", "echo started; exec sleep 30"}, {}, std::chrono::milliseconds(300));
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.out, "started\n");
  // Killed at its limit, not waited out: well before its own end.
  EXPECT_LT(r.wall_seconds, kChildSeconds / 2);
}

// The doubled backslashes leave \n and \t for the shell's printf to expand, so stdout carries a
// real newline and tab, which must arrive unaltered and apart from stderr.
TEST(ProcessRunner, KeepsBothStreamsAndTheStatus) {
  const test::ChildResult r =
      test::run_to_end({"/bin/sh", "-c", "printf 'a\\n\\t'; echo e >&2; exit 3"}, {}, std::chrono::seconds(10));
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "a\n\t");
  EXPECT_EQ(r.err, "e\n");
}

}  // namespace
}  // namespace quillon::e2e
