// I2C1 driven register by register as a polled HAL does it, against the
// sensor model. Register facts are restated here apart from the model.
#include "peripherals/i2c1_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "fake_board.h"
#include "tsl2581_model.h"

namespace quillon::sim::test {
namespace {

constexpr std::uint32_t CR1 = 0x00, CR2 = 0x04, DR = 0x10, SR1 = 0x14, SR2 = 0x18, CCR = 0x1C, TRISE = 0x20;
constexpr std::uint32_t PE = 1u << 0, START = 1u << 8, STOP = 1u << 9, ACK = 1u << 10, POS = 1u << 11;
constexpr std::uint32_t SB = 1u << 0, ADDR = 1u << 1, BTF = 1u << 2, RXNE = 1u << 6, TXE = 1u << 7, ARLO = 1u << 9,
                        AF = 1u << 10;
constexpr std::uint32_t MSL = 1u << 0, BUSY = 1u << 1, TRA = 1u << 2;

constexpr Picoseconds kAccess = 100'000;  // 100 ns per register access

// Drives I2C1 the way the firmware's polled HAL does, moving the board's
// clock to the model's next event while it waits.
class Hal {
 public:
  Hal(FakeBoard& board, I2c1Model& i2c) : board_(board), i2c_(i2c) {}

  std::uint32_t rd(std::uint32_t offset) {
    tick();
    return i2c_.read(offset, 4);
  }
  void wr(std::uint32_t offset, std::uint32_t value) {
    tick();
    i2c_.write(offset, 4, value);
  }
  void set_cr1(std::uint32_t bits) { wr(CR1, rd(CR1) | bits); }
  void clear_cr1(std::uint32_t bits) { wr(CR1, rd(CR1) & ~bits); }

  // 100 kHz standard mode at PCLK1 = 36 MHz.
  void init() {
    wr(CR2, 36);
    wr(CCR, 180);
    wr(TRISE, 37);
    wr(CR1, PE);
  }

  // Polls SR1 until one of `mask` sets; false on AF or after `limit`.
  bool wait_sr1(std::uint32_t mask, Picoseconds limit = 2 * kMs) {
    const Picoseconds deadline = board_.t + limit;
    for (;;) {
      const std::uint32_t sr1 = rd(SR1);
      if (sr1 & mask) return true;
      if ((sr1 & AF) || board_.t >= deadline) return false;
      idle_until(deadline);
    }
  }
  bool wait_not_busy(Picoseconds limit = 25 * kMs) {
    const Picoseconds deadline = board_.t + limit;
    while (rd(SR2) & BUSY) {
      if (board_.t >= deadline) return false;
      idle_until(deadline);
    }
    return true;
  }
  void clear_addr() {
    (void)rd(SR1);
    (void)rd(SR2);
  }
  bool fail() {
    set_cr1(STOP);
    wr(SR1, ~AF);
    return false;
  }

  bool start_and_address(std::uint8_t addr8) {
    set_cr1(START);
    if (!wait_sr1(SB)) return false;
    wr(DR, addr8);
    return wait_sr1(ADDR);
  }

  // HAL_I2C_Mem_Write with one address byte and one data byte.
  bool mem_write(std::uint8_t addr8, std::uint8_t reg, std::uint8_t value) {
    if (!wait_not_busy()) return false;
    clear_cr1(POS);
    if (!start_and_address(addr8 & 0xFE)) return fail();
    clear_addr();
    if (!wait_sr1(TXE)) return fail();
    wr(DR, reg);
    if (!wait_sr1(TXE)) return fail();
    wr(DR, value);
    if (!wait_sr1(BTF)) return fail();
    set_cr1(STOP);
    return true;
  }

  // HAL_I2C_Mem_Read of one byte; `ack_left_set` skips clearing ACK.
  bool mem_read(std::uint8_t addr8, std::uint8_t reg, std::uint8_t& out, bool ack_left_set = false) {
    if (!wait_not_busy()) return false;
    clear_cr1(POS);
    set_cr1(ACK);
    if (!start_and_address(addr8 & 0xFE)) return fail();
    clear_addr();
    if (!wait_sr1(TXE)) return fail();
    wr(DR, reg);
    if (!wait_sr1(TXE)) return fail();
    if (!start_and_address(addr8 | 1)) return fail();
    if (!ack_left_set) clear_cr1(ACK);
    clear_addr();
    set_cr1(STOP);
    if (!wait_sr1(RXNE)) return false;
    out = static_cast<std::uint8_t>(rd(DR));
    return true;
  }

  // Lets the bus run for `span` without touching a register.
  void idle_for(Picoseconds span) {
    const Picoseconds deadline = board_.t + span;
    while (board_.t < deadline) idle_until(deadline);
  }

 private:
  void tick() {
    board_.t += kAccess;
    i2c_.advance_to(board_.t);
  }
  void idle_until(Picoseconds deadline) {
    board_.t = std::clamp(i2c_.next_event(), board_.t, deadline);
    i2c_.advance_to(board_.t);
  }

  FakeBoard& board_;
  I2c1Model& i2c_;
};

// Decodes SCL/SDA edges into "S 72+ D2+ S 73+ 9B- P": START, bytes with
// their ninth bit (+ ACK, - NACK), STOP.
std::string decode(const std::vector<Edge>& edges) {
  bool scl = true, sda = true;
  unsigned bits = 0, count = 0;
  std::string out;
  auto token = [&out](const std::string& t) { out += (out.empty() ? "" : " ") + t; };
  for (const Edge& e : edges) {
    if (e.w == Wire::Sda) {
      if (scl && sda && !e.level) {
        token("S");
        bits = count = 0;
      }
      if (scl && !sda && e.level) token("P");
      sda = e.level;
    } else if (e.w == Wire::Scl) {
      if (!scl && e.level) {
        bits = (bits << 1) | (sda ? 1u : 0u);
        if (++count == 9) {
          char text[16];
          std::snprintf(text, sizeof text, "%02X%c", (bits >> 1) & 0xFFu, (bits & 1) ? '-' : '+');
          token(text);
          bits = count = 0;
        }
      }
      scl = e.level;
    }
  }
  return out;
}

struct I2cFixture : ::testing::Test {
  FakeBoard board;
  Tsl2581Model sensor;
  I2cFaults faults;
  Picoseconds rise_time = kDefaultRiseTime;
  std::unique_ptr<I2c1Model> i2c;
  std::unique_ptr<Hal> hal;

  void make() {
    sensor = Tsl2581Model{};
    i2c = std::make_unique<I2c1Model>(board, sensor, faults, rise_time);
    hal = std::make_unique<Hal>(board, *i2c);
    hal->init();
  }
  void SetUp() override { make(); }
  void settle() {
    hal->wait_not_busy();
    hal->idle_for(100 * kUs);
  }
};

TEST_F(I2cFixture, RegisterWriteTakesNineClocksPerByteAtHundredKilohertz) {
  const Picoseconds begin = board.t;
  hal->set_cr1(START);
  ASSERT_TRUE(hal->wait_sr1(SB));
  EXPECT_EQ(hal->rd(SR2) & (MSL | BUSY), MSL | BUSY);
  hal->wr(DR, 0x72);
  const Picoseconds address_sent = board.t;
  EXPECT_FALSE(hal->rd(SR1) & ADDR);  // still on the bus
  ASSERT_TRUE(hal->wait_sr1(ADDR));
  EXPECT_NEAR(static_cast<double>(board.t - address_sent), 90.0 * kUs, 1.0 * kUs);
  EXPECT_EQ(hal->rd(SR1) & (ADDR | TXE), ADDR | TXE);
  EXPECT_EQ(hal->rd(SR2) & (MSL | BUSY | TRA), MSL | BUSY | TRA);  // also clears ADDR
  EXPECT_FALSE(hal->rd(SR1) & ADDR);
  hal->wr(DR, 0x80);
  EXPECT_TRUE(hal->rd(SR1) & TXE);  // went straight to the shift register
  hal->wr(DR, 0x01);
  EXPECT_FALSE(hal->rd(SR1) & TXE);  // waits behind the first byte
  ASSERT_TRUE(hal->wait_sr1(BTF));
  hal->set_cr1(STOP);
  ASSERT_TRUE(hal->wait_not_busy());
  EXPECT_FALSE(hal->rd(SR2) & MSL);
  EXPECT_FALSE(hal->rd(CR1) & STOP);

  // START + 3 bytes of 9 clocks + STOP, plus the polling of this fake HAL.
  const double took = static_cast<double>(board.t - begin);
  EXPECT_GT(took, 280.0 * kUs);
  EXPECT_LT(took, 300.0 * kUs);
  EXPECT_NEAR(i2c->scl_hz(), 100'000.0, 1.0);
  EXPECT_EQ(i2c->transactions(), 1u);
  EXPECT_EQ(sensor.reg(0x00) & 0x01, 0x01);  // CONTROL: POWER
  ASSERT_EQ(board.traces.size(), 1u);
  EXPECT_EQ(board.traces[0], "i2c W 0x39 [80 01] ack");
  EXPECT_TRUE(board.problems.empty());
  EXPECT_EQ(board.wire_calls, 0);
  EXPECT_EQ(decode(i2c->take_edges()), "S 72+ 80+ 01+ P");
}

TEST_F(I2cFixture, SclFrequencyFollowsCcrAndPclk1) {
  struct Case {
    std::uint32_t pclk1, freq, ccr;
    double scl_hz;
  };
  constexpr std::uint32_t FS = 1u << 15, DUTY = 1u << 14;
  for (const Case& c : {Case{36'000'000, 36, 180, 100'000}, Case{8'000'000, 8, 40, 100'000},
                        Case{36'000'000, 36, FS | 30, 400'000},           // Tlow = 2 Thigh
                        Case{36'000'000, 36, FS | DUTY | 4, 360'000}}) {  // 16:9
    SCOPED_TRACE(c.ccr);
    board = FakeBoard{};
    board.pclk1 = c.pclk1;
    make();
    hal->wr(CR1, 0);
    hal->wr(CR2, c.freq);
    hal->wr(CCR, c.ccr);
    hal->wr(TRISE, c.freq + 1);
    hal->wr(CR1, PE);
    EXPECT_TRUE(hal->mem_write(0x72, 0x80, 0x01));
    EXPECT_NEAR(i2c->scl_hz(), c.scl_hz, c.scl_hz * 1e-4);
    EXPECT_TRUE(board.problems.empty());
  }
}

TEST_F(I2cFixture, MemoryReadWithRepeatedStartReturnsTheId) {
  const Picoseconds begin = board.t;
  std::uint8_t id = 0;
  ASSERT_TRUE(hal->mem_read(0x73, 0xD2, id));
  EXPECT_EQ(id, 0x9B);
  ASSERT_TRUE(hal->wait_not_busy());
  EXPECT_NEAR(static_cast<double>(board.t - begin), 400.0 * kUs, 20.0 * kUs);
  EXPECT_EQ(board.traces, std::vector<std::string>{"i2c R 0x39 [D2] -> [9B] ack"});
  EXPECT_TRUE(board.problems.empty());
  EXPECT_EQ(decode(i2c->take_edges()), "S 72+ D2+ S 73+ 9B- P");
  EXPECT_EQ(i2c->transactions(), 1u);
}

TEST_F(I2cFixture, AckLeftSetWhenAddrClearedReadsAnExtraByte) {
  std::uint8_t id = 0;
  ASSERT_TRUE(hal->mem_read(0x73, 0xD2, id, /*ack_left_set=*/true));
  EXPECT_EQ(id, 0x9B);
  settle();
  EXPECT_TRUE(board.problem_mentions("extra byte"));
  ASSERT_EQ(board.traces.size(), 1u);
  EXPECT_EQ(board.traces[0].rfind("i2c R 0x39 [D2] -> [9B ", 0), 0u) << board.traces[0];
  const std::string wire = decode(i2c->take_edges());
  EXPECT_EQ(wire.rfind("S 72+ D2+ S 73+ 9B+ ", 0), 0u) << wire;  // acknowledged, then one more
  EXPECT_EQ(wire.substr(wire.size() - 3), "- P") << wire;
}

TEST_F(I2cFixture, StopNotProgrammedHoldsTheBusUntilItIs) {
  hal->set_cr1(ACK);
  ASSERT_TRUE(hal->start_and_address(0x73));
  hal->clear_cr1(ACK);
  hal->clear_addr();
  ASSERT_TRUE(hal->wait_sr1(RXNE));
  (void)hal->rd(DR);
  hal->idle_for(1 * kMs);
  EXPECT_TRUE(hal->rd(SR2) & BUSY);
  EXPECT_TRUE(board.problem_mentions("no STOP"));
  EXPECT_TRUE(board.traces.empty());
  hal->set_cr1(STOP);
  EXPECT_TRUE(hal->wait_not_busy(1 * kMs));
  EXPECT_EQ(board.traces.size(), 1u);
}

// A debugger's reads (peek) clear nothing: SR1 then SR2 leaves ADDR set, DR
// leaves RXNE; the core's reads then clear them as before.
TEST_F(I2cFixture, ADebuggersReadsClearNoFlag) {
  hal->set_cr1(ACK);
  ASSERT_TRUE(hal->start_and_address(0x73));
  hal->clear_cr1(ACK);
  EXPECT_EQ(i2c->peek(SR1, 4) & ADDR, ADDR);
  EXPECT_EQ(i2c->peek(SR2, 4) & (MSL | BUSY), MSL | BUSY);
  EXPECT_EQ(i2c->peek(SR1, 4) & ADDR, ADDR) << "SR1 then SR2 peeked cleared ADDR";
  hal->clear_addr();
  EXPECT_FALSE(i2c->peek(SR1, 4) & ADDR);
  hal->set_cr1(STOP);
  ASSERT_TRUE(hal->wait_sr1(RXNE));
  const std::uint32_t byte = i2c->peek(DR, 4);
  EXPECT_EQ(i2c->peek(DR, 4), byte);
  EXPECT_EQ(i2c->peek(SR1, 4) & RXNE, RXNE) << "DR peeked cleared RXNE";
  EXPECT_EQ(hal->rd(DR), byte);
  EXPECT_FALSE(hal->rd(SR1) & RXNE);
  EXPECT_TRUE(hal->wait_not_busy());
}

// RM0008: for a single byte, STOP goes after the SR1/SR2 reads that end EV6.
TEST_F(I2cFixture, StopWhileAddrIsSetInAReadIsAProblem) {
  ASSERT_TRUE(hal->start_and_address(0x73));
  hal->clear_cr1(ACK);
  hal->set_cr1(STOP);
  EXPECT_TRUE(board.problem_mentions("STOP requested while ADDR is still set in a read"));
  hal->clear_addr();
  EXPECT_TRUE(hal->wait_sr1(RXNE));
  EXPECT_TRUE(hal->wait_not_busy(1 * kMs));
}

// A STOP set after the byte has come in is late: the controller has clocked
// in the next one, which the sensor no longer drives, and it waits in DR.
TEST_F(I2cFixture, ALateStopLeavesAStaleByteInDr) {
  ASSERT_TRUE(hal->start_and_address(0x73));
  hal->clear_cr1(ACK);
  hal->clear_addr();
  ASSERT_TRUE(hal->wait_sr1(RXNE));
  EXPECT_EQ(hal->rd(DR), 0x00u);  // CONTROL, where the register pointer starts
  hal->idle_for(50 * kUs);        // half the next byte
  hal->set_cr1(STOP);
  ASSERT_TRUE(hal->wait_not_busy(1 * kMs));
  EXPECT_TRUE(hal->rd(SR1) & RXNE);
  EXPECT_EQ(hal->rd(DR), 0xFFu) << "the byte clocked in after the late STOP";
  EXPECT_TRUE(board.problem_mentions("no STOP"));
}

TEST_F(I2cFixture, TwoByteReceptionWithPosNacksTheSecondByte) {
  hal->set_cr1(ACK | POS);
  ASSERT_TRUE(hal->start_and_address(0x73));
  hal->clear_addr();
  hal->clear_cr1(ACK);
  ASSERT_TRUE(hal->wait_sr1(BTF));  // both bytes in, SCL held
  hal->set_cr1(STOP);
  const std::uint8_t first = static_cast<std::uint8_t>(hal->rd(DR));
  const std::uint8_t second = static_cast<std::uint8_t>(hal->rd(DR));
  ASSERT_TRUE(hal->wait_not_busy());
  hal->clear_cr1(POS);
  char expected[32];
  std::snprintf(expected, sizeof expected, "S 73+ %02X+ %02X- P", first, second);
  EXPECT_EQ(decode(i2c->take_edges()), expected);
  EXPECT_FALSE(hal->rd(SR1) & RXNE);
  EXPECT_TRUE(board.problems.empty());
}

TEST_F(I2cFixture, AddressNackSetsAfAndTheNextTransactionSucceeds) {
  struct Case {
    const char* name;
    I2cFaults faults;
  };
  I2cFaults injected;
  injected.nack_at = {1};
  I2cFaults unplugged;
  unplugged.unplug = {{0, 1 * kMs}};
  for (const Case& c : {Case{"nack_at", injected}, Case{"unplug", unplugged}}) {
    SCOPED_TRACE(c.name);
    board = FakeBoard{};
    faults = c.faults;
    make();
    hal->set_cr1(START);
    ASSERT_TRUE(hal->wait_sr1(SB));
    hal->wr(DR, 0x72);
    EXPECT_FALSE(hal->wait_sr1(ADDR));
    EXPECT_EQ(hal->rd(SR1) & (AF | ADDR), AF);
    EXPECT_EQ(decode(i2c->take_edges()).substr(0, 5), "S 72-");
    hal->set_cr1(STOP);
    hal->wr(SR1, ~AF);
    EXPECT_FALSE(hal->rd(SR1) & AF);
    ASSERT_TRUE(hal->wait_not_busy());
    ASSERT_EQ(board.traces.size(), 1u);
    EXPECT_EQ(board.traces[0].rfind("i2c W 0x39 [] nack", 0), 0u) << board.traces[0];

    hal->idle_for(1 * kMs);
    EXPECT_TRUE(hal->mem_write(0x72, 0x81, 0x6C));
    settle();
    EXPECT_EQ(sensor.reg(0x01), 0x6C);
    EXPECT_EQ(board.traces.back(), "i2c W 0x39 [81 6C] ack");
    EXPECT_TRUE(sensor.present());
    EXPECT_TRUE(board.problems.empty());
  }
}

TEST_F(I2cFixture, DataNackSetsAfAndEndsTheWrite) {
  EXPECT_FALSE(hal->mem_write(0x72, 0x05, 0x00));  // no CMD bit: the sensor refuses the byte
  settle();
  EXPECT_FALSE(hal->rd(SR1) & AF);  // cleared by the fake HAL
  EXPECT_EQ(board.traces, std::vector<std::string>{"i2c W 0x39 [05] data nack on 05"});
  EXPECT_EQ(decode(i2c->take_edges()), "S 72+ 05- P");
  EXPECT_TRUE(hal->mem_write(0x72, 0x80, 0x01));
}

TEST_F(I2cFixture, NackRateIsRepeatableFromTheSeed) {
  auto pattern = [this](double rate, std::uint64_t seed) {
    board = FakeBoard{};
    faults = I2cFaults{};
    faults.nack_rate = rate;
    faults.seed = seed;
    make();
    std::string acks;
    for (int i = 0; i < 40; ++i) {
      acks += hal->mem_write(0x72, 0x80, 0x01) ? '+' : '-';
      settle();
    }
    return acks;
  };
  const std::string a = pattern(0.3, 7);
  EXPECT_EQ(a, pattern(0.3, 7));
  EXPECT_NE(a, pattern(0.3, 8));
  const auto nacks = std::count(a.begin(), a.end(), '-');
  EXPECT_GT(nacks, 3);
  EXPECT_LT(nacks, 25);
  EXPECT_EQ(pattern(0.0, 7), std::string(40, '+'));
}

TEST_F(I2cFixture, ClockOffOrControllerOffDoesNothing) {
  board.i2c1_clock = false;
  hal->wr(CR1, PE | START);
  EXPECT_EQ(hal->rd(CR1), 0u);
  hal->idle_for(1 * kMs);
  EXPECT_EQ(hal->rd(SR1), 0u);
  EXPECT_EQ(i2c->next_event(), kNever);
  EXPECT_TRUE(board.problem_mentions("clock off"));
  EXPECT_EQ(board.problems.size(), 1u);  // reported once

  board.i2c1_clock = true;
  hal->wr(CR1, 0);
  hal->wr(CR1, START);  // PE = 0
  hal->idle_for(1 * kMs);
  EXPECT_FALSE(hal->rd(SR1) & SB);
  EXPECT_FALSE(hal->rd(SR2) & BUSY);
  EXPECT_TRUE(board.problem_mentions("PE=0"));
  EXPECT_TRUE(i2c->take_edges().empty());
  EXPECT_EQ(i2c->transactions(), 0u);
}

TEST_F(I2cFixture, PinsOrRemapMissingLeaveTheAddressUnanswered) {
  struct Case {
    const char* name;
    bool remap, pb8, pb9;
  };
  for (const Case& c : {Case{"remap off", false, true, true}, Case{"PB8 not AF-OD", true, false, true},
                        Case{"PB9 not AF-OD", true, true, false}}) {
    SCOPED_TRACE(c.name);
    board = FakeBoard{};
    board.remap = c.remap;
    board.pb8_af_od = c.pb8;
    board.pb9_af_od = c.pb9;
    make();
    EXPECT_FALSE(hal->mem_write(0x72, 0x80, 0x01));
    EXPECT_FALSE(hal->mem_write(0x72, 0x80, 0x01));
    settle();
    EXPECT_EQ(board.problems.size(), 1u);
    EXPECT_TRUE(board.problem_mentions("remap"));
    EXPECT_TRUE(i2c->take_edges().empty());  // nothing reaches the pins
    ASSERT_EQ(board.traces.size(), 2u);
    EXPECT_EQ(board.traces[0], "i2c W 0x39 [] nack (not connected)");
    EXPECT_EQ(sensor.reg(0x00), 0u);
  }
}

bool has_trace(const FakeBoard& board, const std::string& text) {
  return std::any_of(board.traces.begin(), board.traces.end(),
                     [&](const std::string& t) { return t.find(text) != std::string::npos; });
}

// A board fault on SDA is not the firmware's doing: BUSY shows it, a START
// waits for it, and nothing is reported as misuse.
TEST_F(I2cFixture, SdaStuckLowKeepsBusyAndStartWaitsUntilItEnds) {
  faults.sda_stuck_from = 2 * kMs;
  faults.sda_stuck_until = 40 * kMs;
  make();
  ASSERT_TRUE(hal->mem_write(0x72, 0x80, 0x01));  // before the fault
  settle();
  hal->idle_for(2 * kMs);
  EXPECT_TRUE(hal->rd(SR2) & BUSY);
  EXPECT_FALSE(hal->wait_not_busy(25 * kMs));
  hal->set_cr1(START);
  EXPECT_FALSE(hal->wait_sr1(SB, 5 * kMs));
  EXPECT_TRUE(hal->rd(CR1) & START);
  EXPECT_TRUE(i2c->wire_level(Wire::Scl));
  EXPECT_FALSE(i2c->wire_level(Wire::Sda));
  EXPECT_TRUE(has_trace(board, "SDA stuck low"));
  EXPECT_TRUE(board.problems.empty());
  // Released: the waiting START goes out.
  EXPECT_TRUE(hal->wait_sr1(SB, 20 * kMs));
  EXPECT_GE(board.t, 40 * kMs);
  hal->wr(DR, 0x72);
  EXPECT_TRUE(hal->wait_sr1(ADDR));
}

TEST_F(I2cFixture, SdaStuckDuringATransferLosesArbitration) {
  faults.sda_stuck_from = 150 * kUs;  // during the command byte
  make();
  EXPECT_FALSE(hal->mem_write(0x72, 0x80, 0x01));
  EXPECT_TRUE(hal->rd(SR1) & ARLO);
  EXPECT_FALSE(hal->rd(SR2) & MSL);
  EXPECT_TRUE(hal->rd(SR2) & BUSY);
  EXPECT_TRUE(board.problems.empty());
  EXPECT_TRUE(has_trace(board, "arbitration lost"));
  EXPECT_NE(board.traces.back().find("i2c W 0x39 [80] arbitration lost"), std::string::npos) << board.traces.back();

  // A software reset clears the flags but not a line that is really low.
  hal->set_cr1(1u << 15);
  hal->wr(CR1, 0);
  EXPECT_FALSE(hal->rd(SR1) & ARLO);
  EXPECT_TRUE(hal->rd(SR2) & BUSY);
}

// Bit-banging on the GPIO output stage of PB8/PB9, half a bit at a time.
struct BusClearFixture : I2cFixture {
  bool scl_low = false, sda_low = false;
  Picoseconds half_bit = 5 * kUs;

  // Drives the pins, then waits half a bit for the wires to settle.
  void pins(bool scl_high, bool sda_high) {
    scl_low = !scl_high;
    sda_low = !sda_high;
    i2c->gpio_drive(scl_low, sda_low);
    board.t += half_bit;
  }
  // Clocks SCL until SDA reads high, at most nine times; the clocks given.
  unsigned clear_bus() {
    unsigned clocks = 0;
    while (clocks < 9 && !i2c->wire_level(Wire::Sda)) {
      pins(false, true);
      pins(true, true);
      ++clocks;
    }
    return clocks;
  }
  void stop() {
    pins(false, true);
    pins(false, false);
    pins(true, false);
    pins(true, true);
  }
  // Errata: SDA low, SCL low, SCL high, SDA high, each read back from the wire.
  bool errata_sequence() {
    bool ok = i2c->wire_level(Wire::Scl) && i2c->wire_level(Wire::Sda);
    pins(true, false);
    ok = ok && !i2c->wire_level(Wire::Sda);
    pins(false, false);
    ok = ok && !i2c->wire_level(Wire::Scl);
    pins(true, false);
    ok = ok && i2c->wire_level(Wire::Scl);
    pins(true, true);
    return ok && i2c->wire_level(Wire::Sda);
  }
  void software_reset() {
    hal->wr(CR1, 1u << 15);
    hal->wr(CR1, 0);
    hal->init();
  }
};

TEST_F(BusClearFixture, TheSensorLetsGoOfSdaAfterItsClocksAndTheBusWorksAgain) {
  for (unsigned held : {1u, 5u, 9u}) {
    SCOPED_TRACE(held);
    board = FakeBoard{};
    faults = I2cFaults{};
    faults.sda_hold_from = 1 * kMs;
    faults.sda_hold_clocks = held;
    make();
    hal->idle_for(2 * kMs);
    EXPECT_TRUE(hal->rd(SR2) & BUSY);
    EXPECT_FALSE(hal->mem_write(0x72, 0x80, 0x01));
    hal->wr(CR1, 0);  // PE off while the pins are driven
    EXPECT_EQ(clear_bus(), held);
    EXPECT_TRUE(i2c->wire_level(Wire::Sda));
    stop();
    hal->wr(CR1, PE);
    EXPECT_FALSE(hal->rd(SR2) & BUSY);
    EXPECT_TRUE(hal->mem_write(0x72, 0x81, 0x6C));
    settle();
    EXPECT_EQ(sensor.reg(0x01), 0x6C);
    EXPECT_TRUE(has_trace(board, "sensor releases SDA after " + std::to_string(held) + " clocks"));
    EXPECT_TRUE(board.problems.empty());
  }
}

TEST_F(BusClearFixture, GpioOutputsAndTheControllerShareTheWires) {
  pins(false, true);  // the GPIO stage pulls SCL
  EXPECT_FALSE(i2c->wire_level(Wire::Scl));
  EXPECT_TRUE(hal->rd(SR2) & BUSY);
  pins(true, true);
  EXPECT_FALSE(hal->rd(SR2) & BUSY);
  EXPECT_EQ(decode(i2c->take_edges()), "");  // a clock with SDA high: no condition
  stop();
  i2c->advance_to(board.t);  // the last release has risen
  const std::vector<Edge> edges = i2c->take_edges();
  ASSERT_EQ(edges.size(), 4u);
  EXPECT_EQ(decode(edges), "P");
}

TEST_F(BusClearFixture, ALockedBusyFlagNeedsRealTransitionsThenSwrst) {
  struct Case {
    const char* name;
    bool transitions, swrst, cleared;
  };
  for (const Case& c : {Case{"SWRST alone", false, true, false}, Case{"transitions alone", true, false, false},
                        Case{"transitions then SWRST", true, true, true}}) {
    SCOPED_TRACE(c.name);
    board = FakeBoard{};
    faults = I2cFaults{};
    faults.busy_lock_from = 0;
    make();
    EXPECT_TRUE(hal->rd(SR2) & BUSY);
    EXPECT_TRUE(i2c->wire_level(Wire::Scl) && i2c->wire_level(Wire::Sda));  // the wires themselves are high
    hal->wr(CR1, 0);
    if (c.transitions) {
      EXPECT_TRUE(errata_sequence());
    }
    if (c.swrst) {
      software_reset();
    } else {
      hal->wr(CR1, PE);
    }
    EXPECT_EQ((hal->rd(SR2) & BUSY) == 0, c.cleared);
    EXPECT_EQ(hal->mem_write(0x72, 0x80, 0x01), c.cleared);
    EXPECT_TRUE(board.problems.empty()) << board.problems.front();
  }
}

// A wire fault that begins between two register reads, on an idle bus the
// model would otherwise skip over, shows at the first read after it.
TEST_F(I2cFixture, AWireFaultDueBetweenReadsIsSeenAtTheNextRead) {
  struct Case {
    const char* name;
    Picoseconds I2cFaults::*from;
  };
  for (const Case& c : {Case{"busy lock", &I2cFaults::busy_lock_from}, Case{"sda stuck", &I2cFaults::sda_stuck_from},
                        Case{"sensor hold", &I2cFaults::sda_hold_from}}) {
    SCOPED_TRACE(c.name);
    board = FakeBoard{};
    faults = I2cFaults{};
    faults.*c.from = 1 * kMs;
    faults.sda_hold_clocks = 9;
    make();
    EXPECT_FALSE(hal->rd(SR2) & BUSY);
    board.t = 1 * kMs + 10 * kUs;
    EXPECT_TRUE(hal->rd(SR2) & BUSY);
  }
}

// A released wire reads low until the pull-up has charged it.
TEST_F(BusClearFixture, AReleasedWireReadsLowUntilItHasRisen) {
  for (const Picoseconds rise : {Picoseconds{0}, 1 * kUs, 3 * kUs}) {
    SCOPED_TRACE(std::to_string(rise / kUs) + " us rise time");
    board = FakeBoard{};
    rise_time = rise;
    make();
    hal->wr(CR1, 0);
    half_bit = 0;
    pins(false, true);
    EXPECT_FALSE(i2c->wire_level(Wire::Scl));
    pins(true, true);
    EXPECT_EQ(i2c->wire_level(Wire::Scl), rise == 0);
    board.t += rise;
    EXPECT_TRUE(i2c->wire_level(Wire::Scl));
  }
}

// The bus clear's clocks against a sensor holding SDA for three clocks: at
// half a bit of 5 us they count; as quick pulses they are a problem, and the
// sensor (whose SCL input needs 0.6 us high) sees none of them, whether the
// line never rises (1 us rise time) or rises at once.
TEST_F(BusClearFixture, ClocksBelowTheI2cMinimumAreAProblemAndTheSensorMissesThem) {
  struct Case {
    Picoseconds half_bit, rise;
    bool released;
    const char* problem;
  };
  for (const Case& c : {Case{5 * kUs, kDefaultRiseTime, true, nullptr},
                        Case{200'000, kDefaultRiseTime, false, "SCL low for 0.20 us made on PB8 as GPIO"},
                        Case{200'000, 0, false, "SCL low for 0.20 us made on PB8 as GPIO"}}) {
    SCOPED_TRACE(std::to_string(c.half_bit) + " ps half bit, " + std::to_string(c.rise) + " ps rise");
    board = FakeBoard{};
    faults = I2cFaults{};
    faults.sda_hold_from = 1 * kMs;
    faults.sda_hold_clocks = 3;
    rise_time = c.rise;
    make();
    hal->idle_for(2 * kMs);
    hal->wr(CR1, 0);
    half_bit = c.half_bit;
    for (int i = 0; i < 9; ++i) {
      pins(false, true);
      pins(true, true);
    }
    board.t += 5 * kUs;
    EXPECT_EQ(i2c->wire_level(Wire::Sda), c.released);
    if (c.problem == nullptr) {
      EXPECT_TRUE(board.problems.empty()) << board.problems.front();
    } else {
      EXPECT_TRUE(board.problem_mentions(c.problem)) << (board.problems.empty() ? "none" : board.problems.front());
    }
  }
}

// A push-pull pin drives its line high against the sensor holding it low:
// the pin's input reads the wire, which stays low, and the fight is reported.
TEST_F(BusClearFixture, APushPullPinDrivingAgainstTheSensorIsAProblem) {
  faults.sda_hold_from = 1 * kMs;
  faults.sda_hold_clocks = 9;
  make();
  hal->idle_for(2 * kMs);
  hal->wr(CR1, 0);
  i2c->pin_drive(I2c1Model::PinDrive::OpenDrain, I2c1Model::PinDrive::OpenDrain);
  EXPECT_TRUE(board.problems.empty());
  i2c->pin_drive(I2c1Model::PinDrive::PushPull, I2c1Model::PinDrive::PushPull);
  EXPECT_FALSE(i2c->wire_level(Wire::Sda));
  EXPECT_TRUE(board.problem_mentions("PB9 (SDA) drives high as a push-pull output while another device pulls"));
}

TEST_F(I2cFixture, TheNthDataByteIsRefusedAndTheTraceNamesIt) {
  faults.nack_byte = {2, 5};
  make();
  EXPECT_FALSE(hal->mem_write(0x72, 0x81, 0x6C));  // bytes 1 and 2
  settle();
  EXPECT_EQ(board.traces.back(), "i2c W 0x39 [81 6C] data nack on 6C (injected)");
  EXPECT_EQ(decode(i2c->take_edges()), "S 72+ 81+ 6C- P");
  EXPECT_NE(sensor.reg(0x01), 0x6C);  // the sensor did not take it
  std::uint8_t id = 0;
  EXPECT_TRUE(hal->mem_read(0x73, 0xD2, id));      // byte 3
  EXPECT_FALSE(hal->mem_write(0x72, 0x80, 0x03));  // bytes 4 and 5
  settle();
  EXPECT_EQ(board.traces.back(), "i2c W 0x39 [80 03] data nack on 03 (injected)");
  EXPECT_TRUE(hal->mem_write(0x72, 0x81, 0x6C));
  EXPECT_EQ(sensor.reg(0x01), 0x6C);
  EXPECT_TRUE(board.problems.empty());
}

// What RM0008 forbids on the I2C registers, each reported.
TEST_F(I2cFixture, ForbiddenRegisterWritesAreReported) {
  struct Case {
    const char* name;
    void (*misuse)(Hal&);
    const char* problem;  // empty: allowed
  };
  const Case cases[] = {
      {"CCR with PE=1", [](Hal& h) { h.wr(CCR, 180); }, "CCR written while PE=1"},
      {"CR2 with PE=1", [](Hal& h) { h.wr(CR2, 36); }, "CR2 written while PE=1"},
      {"TRISE with PE=1", [](Hal& h) { h.wr(TRISE, 37); }, "TRISE written while PE=1"},
      {"TRISE not FREQ+1",
       [](Hal& h) {
         h.wr(CR1, 0);
         h.wr(TRISE, 10);
         h.wr(CR1, PE);
       },
       "TRISE is 10 but standard mode with FREQ 36 needs 37"},
      {"CR1 with STOP pending",
       [](Hal& h) {
         h.mem_write(0x72, 0x80, 0x01);  // leaves STOP pending
         h.set_cr1(ACK);
       },
       "CR1 written while STOP is pending"},
      {"CR1 with START pending",
       [](Hal& h) {
         h.set_cr1(START);
         h.set_cr1(ACK);
       },
       "CR1 written while START is pending"},
      {"SWRST with START pending",
       [](Hal& h) {
         h.set_cr1(START);
         h.wr(CR1, 1u << 15);
       },
       ""},
      {"timing with PE=0",
       [](Hal& h) {
         h.wr(CR1, 0);
         h.init();
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    board = FakeBoard{};
    make();
    c.misuse(*hal);
    if (*c.problem == '\0') {
      EXPECT_TRUE(board.problems.empty()) << board.problems.front();
    } else {
      ASSERT_EQ(board.problems.size(), 1u);
      EXPECT_NE(board.problems[0].find(c.problem), std::string::npos) << board.problems[0];
    }
  }
}

}  // namespace
}  // namespace quillon::sim::test
