// I2C1 of the STM32F103 as a bus master, with one slave on the bus (the
// board's TSL2581).
//
// Modelled: CR1 (PE, START, STOP, ACK, POS, SWRST), CR2 (FREQ), OAR1, OAR2,
// DR, SR1 (SB, ADDR, BTF, TXE, RXNE, AF, ARLO), SR2 (MSL, BUSY, TRA), CCR
// (standard and fast mode with DUTY) and TRISE, with the silicon's clearing
// sequences: SB by an SR1 read then a DR write, ADDR by an SR1 read then an SR2
// read, BTF by a DR access, the error flags by writing 0. Master transmitter
// and receiver, repeated START, address and data NACK, POS reception.
//
// Timing: one SCL period from CCR and PCLK1; a byte is nine periods, START and
// STOP about one; flags set at their bus times and next_event() tells when.
// The clock is stretched (the model waits) while SB, ADDR or BTF is pending.
//
// The wires (I2cLines) are open drain: the controller, the GPIO output stage
// of PB8/PB9 (gpio_drive), a stuck-SDA fault and the sensor holding SDA all
// pull them, each reads low while anyone pulls it low, and a released one
// rises over the pull-ups' rise time (STOP clears once SDA has risen). BUSY
// follows the wires; a START waits for a free bus; the controller loses
// arbitration when it sends a 1 and reads a 0.
//
// Faults: address NACKs (by number or at random), the N-th data byte refused,
// the sensor unplugged, SDA stuck low for a while, the sensor holding SDA low
// until it has seen N clocks (reset in the middle of a read byte), and the
// errata's BUSY flag locked by the analog filter: it reads 1 and no START goes
// out until both wires have made a real low-to-high transition and SWRST has
// been set after that. I2cFaultPlan says which faults and when, I2cWireFaults
// what the wire faults do to the wires; the controller's answer is modelled
// here. I2cTranscript builds the --trace line.
//
// Not modelled: slave mode, 10-bit addressing, SMBus, PEC, DMA, interrupts,
// clock stretching by the slave, bytes bit-banged on the GPIO pins (the sensor
// sees their clocks and STOP conditions only).
//
// Misuse reported through BoardPort::problem() (each kind once): register
// access with the APB1 clock off, START with PE=0, pins or remap missing (the
// address then goes unanswered), a read byte acknowledged while STOP is
// pending (the sensor sends an extra byte), a last read byte completed with no
// STOP programmed (the controller clocks in one more byte, then BTF holds the
// bus), STOP or START requested while ADDR is set in a read, a GPIO-made SCL
// phase below the I2C minimum, PB8/PB9 pushing high against a low line,
// CR2/CCR/TRISE written while PE=1,
// TRISE other than FREQ+1 in standard mode when PE is set, CR1 written while
// START or STOP is pending (other than to set SWRST).
//
// Wire edges are not sent to BoardPort::wire(): the board collects them with
// their exact times from take_edges() after advance_to().
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/peripheral.h"
#include "i2c_slave.h"
#include "peripherals/bus_edges.h"
#include "peripherals/i2c_fault_plan.h"
#include "peripherals/i2c_lines.h"
#include "peripherals/i2c_transcript.h"
#include "peripherals/i2c_wire_faults.h"

namespace quillon::sim {

class I2c1Model : public Peripheral {
 public:
  static constexpr unsigned kApb1EnableBit = 21;

  I2c1Model(BoardPort& board, I2cSlave& sensor, const I2cFaults& faults, Picoseconds rise_time = kDefaultRiseTime);

  std::uint32_t read(std::uint32_t offset, unsigned size) override;
  std::uint32_t peek(std::uint32_t offset, unsigned size) const override;
  void write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
  void advance_to(Picoseconds now) override;
  Picoseconds next_event() const override;

  // Edges released so far (SCL, SDA), oldest first; the list is emptied.
  std::vector<Edge> take_edges() { return lines_.take_edges(); }
  void move_edges_to(std::vector<Edge>& out) { lines_.move_edges_to(out); }

  // The GPIO output stage of PB8 (SCL) and PB9 (SDA) pulls the wire low, from now on.
  void gpio_drive(bool scl_low, bool sda_low);
  // How PB8 and PB9 drive their wires, from now on.
  enum class PinDrive { OpenDrain, PushPull, AlternatePushPull };
  void pin_drive(PinDrive scl, PinDrive sda);
  // The level of a wire now, as the pin's input reads it.
  bool wire_level(Wire w);

  // --- measurements ---------------------------------------------------------
  // SCL frequency over the last byte on the bus (0 before the first byte).
  double scl_hz() const;
  // Transactions begun with a START from an idle bus.
  std::uint64_t transactions() const { return transactions_; }

 private:
  enum class Phase {
    Idle,         // bus free, not master
    Starting,     // START or repeated START on the bus
    WaitAddress,  // SB set, SCL held low until DR gets the address
    Shifting,     // a byte in flight
    AddrHeld,     // ADDR set, SCL held low until it is cleared
    TxHeld,       // transmitter, shift register empty, waiting for DR
    RxHeld,       // receiver, BTF: a byte in the shift register, DR full
    Held,         // after a NACK: waiting for STOP or START
    Stopping,     // STOP on the bus
    Lost,         // arbitration lost to the stuck SDA line
  };
  enum class Step { None, StartDone, AckSlot, ByteDone, StopDone };
  enum Problem : unsigned {
    kClockOff = 1u << 0,
    kStartWithoutPe = 1u << 1,
    kNotConnected = 1u << 2,
    kExtraByte = 1u << 3,
    kHeldNoStop = 1u << 4,
    kSbSequence = 1u << 6,
    kBadTiming = 1u << 7,
    kTimingWhileOn = 1u << 8,
    kTriseValue = 1u << 9,
    kCr1WhilePending = 1u << 10,
    kShortSclLow = 1u << 11,
    kShortSclHigh = 1u << 12,
    kContention = 1u << 13,
    kConditionInEv6 = 1u << 14,
  };

  struct Timing {
    Picoseconds low, high;
    Picoseconds period() const { return low + high; }
  };

  void run_step();
  void write_cr1(std::uint32_t value);
  void write_dr(std::uint8_t value);
  // DR read by the core: RXNE clears, a byte waiting in the shift register moves up.
  void take_dr();
  void clear_addr();
  void request_start();
  void request_stop();

  void begin_start(Picoseconds at_time, bool repeated);
  void begin_stop(Picoseconds at_time);
  void begin_address(Picoseconds at_time, std::uint8_t byte);
  void begin_tx(Picoseconds at_time, std::uint8_t byte);
  void begin_rx(Picoseconds at_time, bool first);
  void start_byte(Picoseconds at_time, std::uint8_t byte);  // 8 data bits, then the ACK slot
  void after_byte_boundary(Picoseconds at_time);            // transmitter: pending STOP/START, next byte or BTF
  bool begin_requested_condition(Picoseconds at_time);      // the STOP or repeated START asked for, if any
  void nacked(Picoseconds at_time, const char* status);     // AF, bus held until STOP or START
  void finish_rx_byte(Picoseconds at_time, std::uint8_t byte, bool acked);
  void continue_rx(Picoseconds at_time, bool acked);  // after a received byte reached DR
  void abort_transfer(const char* why);
  void reset_registers();

  void schedule_ack_bit(Picoseconds at_time, bool ack);  // the ninth bit
  void edge(Wire w, bool level, Picoseconds at_time);
  void schedule_step(Step step, Picoseconds when) {
    step_ = step;
    step_at_ = when;
  }

  Timing timing();
  bool clock_on() const;
  // Someone other than the controller pulls SDA low.
  bool sda_held() const { return lines_.held_low_by_other(I2cLines::kController, Wire::Sda); }
  bool bus_held() const {
    return sda_held() || lines_.held_low_by_other(I2cLines::kController, Wire::Scl) || wire_faults_.busy_locked();
  }
  void advance_lines(Picoseconds t);  // wires up to t, then what devices on them do about it
  // Nothing for advance_to() to do up to t: no protocol step, wire change,
  // wire fault or unplug boundary is due by then.
  bool quiet_until(Picoseconds t) const;
  void lines_changed(Picoseconds t);
  void check_trise();
  void check_pins();                    // SCL phases made on the pins, push-pull contention
  void update_presence(Picoseconds t);  // unplug windows, through the plan
  void sync_sensor(Picoseconds t);
  void problem(Problem kind, const std::string& line);
  void finish_transaction_line(const char* extra);

  BoardPort& board_;
  I2cSlave& sensor_;
  I2cFaultPlan plan_;
  I2cLines lines_;
  I2cWireFaults wire_faults_;
  PinDrive pin_drive_[2] = {PinDrive::OpenDrain, PinDrive::OpenDrain};  // SCL, SDA
  unsigned reported_ = 0;
  bool start_waiting_ = false;  // START requested while the bus was held
  std::uint64_t stops_seen_ = 0;
  std::uint64_t data_bytes_ = 0;

  // registers
  std::uint32_t cr1_ = 0, cr2_ = 0, oar1_ = 0, oar2_ = 0, ccr_ = 0, trise_ = 2;
  std::uint32_t sr1_ = 0, sr2_ = 0;  // SR2 without BUSY, which follows the bus
  std::uint8_t dr_rx_ = 0, dr_tx_ = 0;
  bool dr_tx_full_ = false;
  bool sr1_read_ = false;  // first half of a clearing sequence

  // bus state
  Phase phase_ = Phase::Idle;
  Step step_ = Step::None;
  Picoseconds step_at_ = kNever;
  Picoseconds now_ = 0;
  Picoseconds bus_free_at_ = 0;
  Picoseconds bus_busy_from_ = 0;
  Timing byte_timing_{};
  Picoseconds byte_started_ = 0;
  Picoseconds last_byte_ps_ = 0;
  bool connected_ = true;       // pins and remap right for this transaction
  bool first_address_ = false;  // next address is the first of the transaction
  bool in_address_ = false;     // the byte in flight is an address
  bool reading_ = false;        // receiver after the last address
  bool slave_on_ = false;       // the sensor took the last address
  bool byte_ack_ = false;       // ninth bit of the byte in flight: true = ACK
  bool ack_latched_ = false;    // the ninth bit was decided when the byte started
  bool extra_byte_ = false;     // receiving a byte the firmware did not ask for
  std::uint8_t byte_ = 0;       // byte in flight
  std::uint8_t shift_rx_ = 0;   // received byte waiting behind a full DR
  bool shift_rx_ack_ = false;
  bool shift_rx_full_ = false;

  // decoded transaction
  std::uint64_t transactions_ = 0;
  I2cTranscript transcript_;
};

}  // namespace quillon::sim
