// The simulated core and clock tree on tiny images: exception frames, faults
// and traps with their exit statuses, the switch to 72 MHz, fast-forward.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>

#include <unistd.h>

#include "board_test_support.h"
#include "child_process.h"

namespace quillon::sim::test {
namespace {

TEST(BoardCore, SysTickRoundTripsKeepRegistersAndFlagsAndPrimaskHoldsTheTick) {
  // 2000 exceptions at a 97-cycle period land all over a loop that checks r0-r12
  // and N/Z/C; the handler clobbers r0-r3, r12 and the flags.
  SimRun r = run_image("systick_frame", 0.05);
  EXPECT_EQ(r.status, kExitStopped) << r.diag;
  EXPECT_EQ(r.status_word, kPass) << r.diag;
  EXPECT_GE(r.ticks, 2000u);
}

TEST(BoardCore, GroupPrioritiesDecidePreemptionAndBasepriMasks) {
  for (const char* name : {"preempting", "sub_priorities_only"}) {
    SimRun r = run_image(name, 0.1);
    EXPECT_EQ(r.status, kExitStopped) << name << r.diag;
    EXPECT_EQ(r.status_word, kPass) << name;
  }
}

TEST(BoardCore, WfiSleepsUntilTheNextTick) {
  Cycles asleep{};
  SimRun r = run_image("sleeper", 0.05, {}, [&](const Board& b) { asleep = b.sleep_cycles(); });
  // 50 ticks of about 20 executed cycles each: every other cycle was slept.
  EXPECT_GT(asleep, r.cycles - Cycles{1000});
  EXPECT_EQ(r.status, kExitStopped) << r.diag;
  EXPECT_EQ(r.status_word, kPass);       // past the WFE
  EXPECT_EQ(r.ticks, 49u);               // the 50th tick falls just after 50 ms
  EXPECT_EQ(r.cycles, Cycles{400'000});  // time went on while asleep
  EXPECT_LT(r.instructions, 50u * 20);   // a few per tick
}

// Sleeps that end at a given tick count: skipping ticks must end them at
// the same tick, cycle and instruction as simulating every one.
TEST(BoardCore, IdleTickSkipsEndWaitsWhereEveryTickDoes) {
  struct Case {
    const char* image;
    std::uint32_t stopped_at;  // 0: whatever every tick gives
    std::uint64_t proofs;      // the wait, if the skip follows it, and the sleep for good after it
  };
  for (const Case& c : {Case{"tick_wait1", 300, 2}, Case{"tick_wait2", 256, 1}, Case{"tick_wait3", 0, 2}}) {
    std::uint64_t proofs = 0;
    Cycles asleep{}, asleep_every{};
    const SimRun skip = run_image(c.image, 0.6, {}, [&](const Board& b) {
      proofs = b.idle_tick_proofs();
      asleep = b.sleep_cycles();
    });
    Options no_ff;
    no_ff.no_ff = true;
    const SimRun every = run_image(c.image, 0.6, no_ff, [&](const Board& b) { asleep_every = b.sleep_cycles(); });
    EXPECT_EQ(skip.status, kExitStopped) << c.image << skip.diag;
    EXPECT_EQ(skip.status_word, every.status_word) << c.image << ": the count the wait stopped at";
    if (c.stopped_at != 0) {
      EXPECT_EQ(skip.status_word, c.stopped_at) << c.image;
    }
    EXPECT_EQ(skip.ticks, every.ticks) << c.image;
    EXPECT_EQ(skip.cycles, every.cycles) << c.image;
    EXPECT_EQ(skip.instructions, every.instructions) << c.image;
    EXPECT_EQ(asleep, asleep_every) << c.image;
    EXPECT_EQ(proofs, c.proofs) << c.image << ": sleeps proven to repeat";
  }
}

TEST(BoardCore, ReportsAnExceptionFrameBelowTheStack) {
  SimRun r = run_image("deep_stack", 0.01);
  EXPECT_EQ(r.status, kExitStopped);
  EXPECT_NE(r.diag.find("problem at 0.001 s: stack overflow: exception frame below _sstack, in 0x0800"),
            std::string::npos)
      << r.diag;
  EXPECT_EQ(run_image("systick_frame", 0.01).diag, "");  // no _sstack, no report
}

struct TrapCase {
  const char* image;
  int status;
  const char* message;
};

void PrintTo(const TrapCase& c, std::ostream* os) { *os << c.image; }

class BoardTraps : public ::testing::TestWithParam<TrapCase> {};

TEST_P(BoardTraps, StopsWithItsStatusAndSaysWhere) {
  const TrapCase& c = GetParam();
  SimRun r = run_image(c.image, 1.0);
  EXPECT_EQ(r.status, c.status) << r.diag;
  EXPECT_NE(r.diag.find(c.message), std::string::npos) << r.diag;
  // The trap is confirmed within a few simulated milliseconds, long before --time.
  EXPECT_LT(r.cycles, Cycles{8'000'000 / 10});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BoardTraps,
    ::testing::Values(
        TrapCase{"trap1", 4, "bus fault: read of 0x40013800 (no peripheral modelled there)"},
        TrapCase{"trap2", 4, "undefined instruction at 0x08000194 (main+0x8)"},
        TrapCase{"trap3", 3, "firmware trapped in Error_Handler at 0.000 s"},
        TrapCase{"trap4", 5, "firmware trapped in Default_Handler"},
        TrapCase{"trap5", kExitStuck, "firmware stuck in 0x0800019A (main+0xE)"},
        TrapCase{"trap6", 4, "bus fault: write to 0x30000000 (nothing mapped there)"},
        TrapCase{"trap7", kExitStuck,
                 "firmware stuck in 0x08000196 (main+0xA) at 0.000 s: nothing can wake it (interrupts masked)"},
        TrapCase{"trap8", kExitStuck, "nothing can wake it (interrupts masked)"},
        TrapCase{"trap9", 4, "firmware locked up at 0.000 s: cannot stack exception 11"},
        // EXC_RETURN is a plain address in Thread mode: the fetch there faults.
        TrapCase{"trap10", 4, "bus fault: instruction fetch from 0xfffffff8"},
        // A stacked IPSR naming no exception of the part: INVPC, escalated.
        TrapCase{"trap11", 4, "firmware trapped in HardFault_Handler"},
        TrapCase{"even_reset_vector", 4,
                 "vector table entry 1 holds 0x08000040 with bit 0 (Thumb) clear; the core faults"},
        TrapCase{"even_systick_vector", 4,
                 "vector table entry 15 holds 0x08000054 with bit 0 (Thumb) clear; the core faults"}),
    [](const ::testing::TestParamInfo<TrapCase>& p) { return std::string(p.param.image); });

TEST(BoardCore, LoopsNothingCanLeaveAreStuckWithoutFastForwardToo) {
  Options plain;
  plain.no_ff = true;
  for (const char* name : {"trap5", "trap7", "trap8"}) {
    SimRun r = run_image(name, 1.0, plain);
    EXPECT_EQ(r.status, kExitStuck) << name << r.diag;
    EXPECT_LT(r.cycles, Cycles{8'000'000 / 10}) << name;
  }
}

TEST(BoardCore, AnEvenVectorFaultsAsInvalidStateAndStrictStopsOnIt) {
  std::uint32_t cfsr = 0, hfsr = 0;
  SimRun r = run_image("even_reset_vector", 1.0, {}, [&](const Board& b) {
    cfsr = b.scs().cfsr();
    hfsr = b.scs().hfsr();
  });
  EXPECT_NE(r.diag.find("firmware trapped in HardFault_Handler"), std::string::npos) << r.diag;
  EXPECT_EQ(cfsr, kCfsrInvState);
  EXPECT_EQ(hfsr, kHfsrForced);
  Options strict;
  strict.strict = true;
  EXPECT_EQ(run_image("even_systick_vector", 1.0, strict).status, kExitProblem);
}

TEST(BoardCore, ReadingPa8WithoutItsPullUpIsAProblem) {
  // The sensor's INT is open drain and released here: only the pull-up makes it read high.
  SimRun floating = run_image("pa8_floating", 0.01);
  EXPECT_EQ(floating.status_word, kPass) << floating.diag;
  EXPECT_NE(floating.diag.find("PA8 read with its pull-up off"), std::string::npos) << floating.diag;
  SimRun pulled = run_image("pa8_pulled_up", 0.01);
  EXPECT_EQ(pulled.status_word, kPass | (1U << 16)) << pulled.diag;
  EXPECT_EQ(pulled.diag.find("PA8"), std::string::npos) << pulled.diag;
  Options low;
  low.int_force = IntForce::kLow;
  EXPECT_EQ(run_image("pa8_pulled_up", 0.01, low).status_word, kPass);
}

TEST(BoardConsole, ATerminalAtAnotherRateSeesGarbageAndFramingErrors) {
  // The ticker sends digits at 115942 baud 8N1 (BRR 0x45 from 8 MHz).
  SimRun right = run_image("ticker", 0.05);
  EXPECT_EQ(right.console.substr(0, 10), "0123456789");
  EXPECT_EQ(right.diag, "");
  Options fast;
  fast.terminal.baud = 230400;  // each character ends in the middle of its own data bits
  SimRun wrong = run_image("ticker", 0.05, fast);
  EXPECT_EQ(wrong.status, kExitStopped);
  EXPECT_EQ(wrong.console.find("0123"), std::string::npos) << wrong.console;
  EXPECT_FALSE(wrong.console.empty());
  EXPECT_NE(wrong.diag.find("USART2: 115942 baud, but the terminal reads 230400 8N1 (-49.7 %)"), std::string::npos)
      << wrong.diag;
  EXPECT_NE(wrong.diag.find("console: framing error"), std::string::npos) << wrong.diag;
}

TEST(BoardCore, FaultsSetTheirStatusRegisters) {
  std::uint32_t cfsr = 0, hfsr = 0;
  run_image("trap1", 1.0, {}, [&](const Board& b) {
    cfsr = b.scs().cfsr();
    hfsr = b.scs().hfsr();
  });
  EXPECT_EQ(cfsr, kCfsrPreciseErr | kCfsrBfarValid);
  EXPECT_EQ(hfsr, kHfsrForced);
  run_image("trap2", 1.0, {}, [&](const Board& b) { cfsr = b.scs().cfsr(); });
  EXPECT_EQ(cfsr, kCfsrUndefInstr);
}

TEST(BoardClock, SwitchesTo72MHzWithA1msTick) {
  std::uint32_t hclk = 0, pclk1 = 0;
  Cycles period{};
  SimRun r = run_image("clock", 0.05, {}, [&](const Board& b) {
    hclk = b.rcc().hclk_hz();
    pclk1 = b.rcc().pclk1_hz();
    period = b.scs().systick().measured_period();
  });
  EXPECT_EQ(r.status, kExitStopped) << r.diag;
  EXPECT_EQ(r.status_word, kPass);
  EXPECT_EQ(hclk, 72'000'000u);
  EXPECT_EQ(pclk1, 36'000'000u);
  EXPECT_EQ(period, Cycles{72'000});  // 1 ms at 72 MHz
  EXPECT_EQ(r.diag, "");              // no problem reported
}

TEST(BoardClock, WithoutCrystalTheWaitTimesOutIntoErrorHandlerWhileTheTickRuns) {
  Options o;
  o.hse = HseSource::kNone;
  SimRun r = run_image("clock", 1.0, o);
  EXPECT_EQ(r.status, 3) << r.diag;
  EXPECT_NE(r.diag.find("firmware trapped in Error_Handler at 0.100 s"), std::string::npos) << r.diag;
  EXPECT_GT(r.ticks, 100u);  // the tick went on counting in the trap
}

TEST(BoardClock, ReportsTooFewFlashWaitStatesAt72MHz) {
  SimRun r = run_image("clock_no_wait_states", 0.01);
  EXPECT_EQ(r.status, kExitStopped);
  EXPECT_NE(r.diag.find("core at 72 MHz with 0 flash wait state(s); it needs 2"), std::string::npos) << r.diag;
}

TEST(BoardFastForward, ChangesNeitherOutputNorCycleCount) {
  std::string vcd_ff = testing::TempDir() + "/ticker_ff.vcd", vcd_plain = testing::TempDir() + "/ticker_plain.vcd";
  Options with;
  with.vcd = vcd_ff;
  Options without = with;
  without.no_ff = true;
  without.vcd = vcd_plain;
  SimRun ff = run_image("ticker", 0.2, with);
  SimRun plain = run_image("ticker", 0.2, without);
  EXPECT_EQ(ff.status, kExitStopped) << ff.diag;
  EXPECT_EQ(plain.status, kExitStopped) << plain.diag;
  EXPECT_EQ(ff.console.substr(0, 10), "0123456789");
  EXPECT_GE(ff.console.size(), 60u);  // one digit per 3 ms
  EXPECT_EQ(ff.console, plain.console);
  EXPECT_EQ(ff.cycles, plain.cycles);
  EXPECT_EQ(ff.instructions, plain.instructions);
  std::string wave = ::quillon::test::read_file(vcd_ff);
  EXPECT_NE(wave.find("$var wire 1 # USART2_TX $end"), std::string::npos);
  EXPECT_EQ(wave, ::quillon::test::read_file(vcd_plain));
}

// Loop proofs compare only the RAM an image declares, until something writes
// elsewhere: a counter outside it must still end the loop, with and without
// fast-forward alike. ram_span declares the top of RAM; ram_rest the bottom,
// so the simulator maps the rest apart, where code must still run.
TEST(BoardFastForward, SeesRamOutsideTheImagesOwnOnceWritten) {
  for (const char* image : {"ram_span", "ram_rest"}) {
    for (bool no_ff : {false, true}) {
      Options o;
      o.no_ff = no_ff;
      SimRun r = run_image(image, 0.01, o);
      EXPECT_EQ(r.status_word, kPass) << image << (no_ff ? " --no-ff: " : " fast-forward: ") << r.diag;
      EXPECT_EQ(r.status, kExitStuck) << image << ": " << r.diag;  // the final b . with nothing to wake it
    }
  }
}

// The firmware through NACKs, an unplugged sensor and re-arms: bus flags change
// while it polls them, at every alignment with the tick. Trace (decoded bus
// transactions with their times) and waveform must not move by a picosecond.
TEST(BoardFastForward, LeavesTheFirmwaresBusTimingUntouched) {
  const std::string elf = QUILLON_FIRMWARE_ELF;
  ASSERT_TRUE(std::ifstream(elf)) << elf << " is missing: build the host preset";
  auto run = [&](bool no_ff, const std::string& vcd) {
    Options o;
    o.elf = elf;
    o.fast = true;
    o.time_s = 8;
    o.no_ff = no_ff;
    o.trace = true;
    o.vcd = vcd;
    // Every refused transfer costs a new 2 s set-up: low enough for lux lines.
    o.nack_rate = 0.05;
    o.seed = 3;
    o.unplug = {{3.0, 4.2}};
    o.int_force = IntForce::kLow;
    return run_board(o, [](const Board&) {});
  };
  // Named per process: other runs of the suite on the machine share the folder.
  const std::string stem = testing::TempDir() + "/fw_" + std::to_string(getpid());
  std::string vcd_ff = stem + "_ff.vcd", vcd_plain = stem + "_plain.vcd";
  SimRun ff = run(false, vcd_ff);
  SimRun plain = run(true, vcd_plain);
  EXPECT_EQ(ff.status, kExitStopped) << ff.diag;
  EXPECT_NE(ff.console.find("lux = "), std::string::npos);
  EXPECT_EQ(ff.console, plain.console);
  EXPECT_EQ(ff.diag, plain.diag);
  EXPECT_TRUE(::quillon::test::read_file(vcd_ff) == ::quillon::test::read_file(vcd_plain));
  std::remove(vcd_ff.c_str());
  std::remove(vcd_plain.c_str());
}

}  // namespace
}  // namespace quillon::sim::test
