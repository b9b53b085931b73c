// USART2 transmitter driven register by register as a polled HAL does it.
#include "peripherals/usart2_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_board.h"

namespace quillon::sim::test {
namespace {

constexpr std::uint32_t SR = 0x00, DR = 0x04, BRR = 0x08, CR1 = 0x0C;
constexpr std::uint32_t TC = 1u << 6, TXE = 1u << 7;
constexpr std::uint32_t TE = 1u << 3, RE = 1u << 2, UE = 1u << 13;

// 0x138 = 19.5 in 1/16: USARTDIV 19.5 at 36 MHz.
constexpr std::uint32_t kBrr115200 = 0x138;
constexpr double kBitPs = 312.0 * 1e12 / 36e6;

struct UsartFixture : ::testing::Test {
  FakeBoard board;
  Usart2Model usart{board};

  std::uint32_t rd(std::uint32_t offset) { return usart.read(offset, 4); }
  void wr(std::uint32_t offset, std::uint32_t value) { usart.write(offset, 4, value); }
  void at(Picoseconds t) {
    board.t = t;
    usart.advance_to(t);
  }
  // Runs to each of the model's events up to `t`, as the board does.
  void run_until(Picoseconds t) {
    while (usart.next_event() <= t) at(usart.next_event());
    at(t);
  }
  void init() {
    wr(BRR, kBrr115200);
    wr(CR1, TE | RE);
    wr(CR1, TE | RE | UE);
  }
};

// Samples the TX line in the middle of each bit after every start bit.
std::string decode_uart(const std::vector<Edge>& edges, double bit_ps) {
  auto level_at = [&edges](double t) {
    bool level = true;
    for (const Edge& e : edges)
      if (static_cast<double>(e.at) <= t) level = e.level;
    return level;
  };
  std::string out;
  double busy_until = -1;
  for (const Edge& e : edges) {
    const double start = static_cast<double>(e.at);
    if (e.level || start < busy_until) continue;
    unsigned byte = 0;
    for (unsigned k = 0; k < 8; ++k)
      if (level_at(start + (1.5 + k) * bit_ps)) byte |= 1u << k;
    EXPECT_TRUE(level_at(start + 9.5 * bit_ps)) << "stop bit";
    out += static_cast<char>(byte);
    busy_until = start + 9.5 * bit_ps;  // the next start bit may follow at once
  }
  return out;
}

TEST_F(UsartFixture, BaudRateFromBrrAndPclk1) {
  wr(BRR, kBrr115200);
  EXPECT_NEAR(usart.baud(), 115200.0, 115200.0 * 0.002);
  board.pclk1 = 8'000'000;
  wr(BRR, 0x45);  // 4.3125 at 8 MHz
  EXPECT_NEAR(usart.baud(), 115200.0, 115200.0 * 0.01);
}

TEST_F(UsartFixture, BytesReachTheConsoleAtTheirStopBitsWithTxeAndTcInOrder) {
  init();  // TE sends one idle frame first
  EXPECT_EQ(rd(SR) & (TXE | TC), TXE | TC);
  wr(DR, 'A');
  EXPECT_EQ(rd(SR) & (TXE | TC), 0u);  // waits behind the idle frame
  run_until(static_cast<Picoseconds>(10 * kBitPs) + 1);
  EXPECT_EQ(rd(SR) & (TXE | TC), TXE);  // in the shift register
  wr(DR, 'B');
  EXPECT_EQ(rd(SR) & TXE, 0u);
  run_until(static_cast<Picoseconds>(20 * kBitPs) + 1);
  ASSERT_EQ(board.console_bytes, std::vector<std::uint8_t>{'A'});
  EXPECT_NEAR(static_cast<double>(board.console_times[0]), 20 * kBitPs, 1000);
  EXPECT_EQ(rd(SR) & (TXE | TC), TXE);  // 'B' moved up, not complete
  run_until(static_cast<Picoseconds>(40 * kBitPs));
  EXPECT_EQ(rd(SR) & (TXE | TC), TXE | TC);

  // From an idle transmitter a byte takes exactly 10 bit times.
  const Picoseconds sent = board.t;
  wr(DR, 'C');
  EXPECT_EQ(rd(SR) & TC, 0u);
  run_until(sent + static_cast<Picoseconds>(11 * kBitPs));
  ASSERT_EQ(board.console_bytes.size(), 3u);
  EXPECT_NEAR(static_cast<double>(board.console_times[2] - sent), 10 * kBitPs, 1000);
  EXPECT_EQ(usart.bytes_sent(), 3u);
  EXPECT_EQ(decode_uart(usart.take_edges(), kBitPs), "ABC");
  EXPECT_TRUE(board.problems.empty());
  EXPECT_EQ(board.wire_calls, 0);

  wr(SR, ~TC);  // TC also clears by writing 0
  EXPECT_EQ(rd(SR) & TC, 0u);
}

TEST_F(UsartFixture, MisconfigurationKeepsBytesFromTheConsole) {
  struct Case {
    const char* name;
    bool clock, pa2;
    std::uint32_t cr1;
    const char* mention;
  };
  for (const Case& c :
       {Case{"clock off", false, true, TE | UE, "clock off"}, Case{"UE off", true, true, TE, "UE or TE off"},
        Case{"TE off", true, true, UE, "UE or TE off"}, Case{"PA2 not AF-PP", true, false, TE | UE, "PA2"}}) {
    SCOPED_TRACE(c.name);
    board = FakeBoard{};
    board.usart2_clock = c.clock;
    board.pa2_af_pp = c.pa2;
    Usart2Model model(board);
    model.write(BRR, 4, kBrr115200);
    model.write(CR1, 4, c.cr1);
    for (char ch : {'h', 'i'}) {
      model.write(DR, 4, static_cast<std::uint8_t>(ch));
      for (int i = 0; i < 5 && model.next_event() != kNever; ++i) {
        board.t = model.next_event();
        model.advance_to(board.t);
      }
    }
    board.t += 10 * kMs;
    model.advance_to(board.t);
    EXPECT_TRUE(board.console_bytes.empty());
    EXPECT_TRUE(model.take_edges().empty());
    EXPECT_EQ(board.problems.size(), 1u);
    EXPECT_TRUE(board.problem_mentions(c.mention));
    if (c.clock && c.cr1 == (TE | UE)) {
      // Shifted out all the same: the HAL's wait for TC finishes.
      EXPECT_EQ(model.read(SR, 4) & (TXE | TC), TXE | TC);
    }
  }
}

// What a terminal types arrives frame by frame at its rate (115200 8N1:
// 10 bits a byte); DR holds one byte, and the next one before it is read is
// an overrun, as on silicon.
TEST_F(UsartFixture, ReceivesTheTerminalsBytesWithRxneAndOverrun) {
  constexpr std::uint32_t RXNE = 1u << 5, ORE = 1u << 3;
  constexpr Picoseconds kFramePs = 10 * 1'000'000'000'000 / 115200;
  init();
  usart.receive('a');
  usart.receive('b');
  usart.receive('c');
  EXPECT_EQ(usart.next_event(), kFramePs) << "first stop bit ends one frame from now";
  run_until(kFramePs - 1);
  EXPECT_EQ(rd(SR) & RXNE, 0u);
  run_until(kFramePs);
  EXPECT_EQ(rd(SR) & (RXNE | ORE), RXNE);
  EXPECT_EQ(rd(DR), static_cast<std::uint32_t>('a'));
  EXPECT_EQ(rd(SR) & RXNE, 0u) << "a DR read clears RXNE";
  run_until(3 * kFramePs);  // 'b' unread when 'c' ends: 'c' is lost
  // A debugger's SR then DR reads (peek) clear neither flag.
  EXPECT_EQ(usart.peek(SR, 4) & (RXNE | ORE), RXNE | ORE);
  EXPECT_EQ(usart.peek(DR, 4), static_cast<std::uint32_t>('b'));
  EXPECT_EQ(rd(SR) & (RXNE | ORE), RXNE | ORE);
  EXPECT_EQ(rd(DR), static_cast<std::uint32_t>('b'));
  EXPECT_EQ(rd(SR) & (RXNE | ORE), 0u) << "SR then DR read clears ORE";
  EXPECT_EQ(usart.frames_received(), 3u);
  EXPECT_EQ(usart.overruns(), 1u);
  EXPECT_EQ(usart.next_event(), kNever);
  // With the receiver off (RE clear) nothing arrives.
  wr(CR1, TE | UE);
  usart.receive('d');
  run_until(5 * kFramePs);
  EXPECT_EQ(rd(SR) & RXNE, 0u);
  EXPECT_EQ(usart.frames_ignored(), 1u);
}

}  // namespace
}  // namespace quillon::sim::test
