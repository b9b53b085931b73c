#include "peripherals/i2c1_model.h"

#include <algorithm>
#include <cstdio>

#include "core/sim_time.h"

namespace quillon::sim {
namespace {

// Register offsets from the block's base.
constexpr std::uint32_t kCr1 = 0x00, kCr2 = 0x04, kOar1 = 0x08, kOar2 = 0x0C, kDr = 0x10, kSr1 = 0x14, kSr2 = 0x18,
                        kCcr = 0x1C, kTrise = 0x20;

// CR1
constexpr std::uint32_t kPe = 1u << 0, kStart = 1u << 8, kStop = 1u << 9, kAck = 1u << 10, kPos = 1u << 11,
                        kSwrst = 1u << 15;
// SR1
constexpr std::uint32_t kSb = 1u << 0, kAddr = 1u << 1, kBtf = 1u << 2, kRxne = 1u << 6, kTxe = 1u << 7,
                        kBerr = 1u << 8, kArlo = 1u << 9, kAf = 1u << 10, kOvr = 1u << 11, kPecerr = 1u << 12,
                        kTimeout = 1u << 14, kSmbalert = 1u << 15;
constexpr std::uint32_t kSr1ClearByZero = kBerr | kArlo | kAf | kOvr | kPecerr | kTimeout | kSmbalert;
// SR2
constexpr std::uint32_t kMsl = 1u << 0, kBusy = 1u << 1, kTra = 1u << 2;
// CCR
constexpr std::uint32_t kCcrMask = 0x0FFF, kDuty = 1u << 14, kFastMode = 1u << 15;

}  // namespace

I2c1Model::I2c1Model(BoardPort& board, I2cSlave& sensor, const I2cFaults& faults, Picoseconds rise_time)
    : board_(board), sensor_(sensor), plan_(faults), lines_(rise_time), wire_faults_(plan_.faults()) {
  wire_faults_.plant(lines_);
  advance_lines(0);
}

// --- time --------------------------------------------------------------------

void I2c1Model::advance_to(Picoseconds now) {
  now = std::max(now, now_);
  if (quiet_until(now)) {
    // Read at every register access while firmware polls: nothing is due,
    // so no wire, step or condition can change on the way to `now`.
    now_ = now;
    update_presence(now);
    return;
  }
  while (step_ != Step::None && step_at_ <= now) {
    advance_lines(step_at_);
    now_ = step_at_;
    run_step();
  }
  advance_lines(now);
  now_ = now;
  update_presence(now);
}

bool I2c1Model::quiet_until(Picoseconds t) const {
  // A START waiting for the bus, a lost arbitration and a STOP made on the
  // pins all wait for a wire to change, which lines_ knows of.
  const Picoseconds step = step_ == Step::None ? kNever : step_at_;
  return std::min({step, lines_.next_change(), wire_faults_.next_change(), plan_.next_mark(now_)}) > t;
}

void I2c1Model::advance_lines(Picoseconds t) {
  // Fault boundaries before t are taken in order with the wire changes.
  for (Picoseconds mark : plan_.wire_marks()) {
    if (mark > now_ && mark < t) {
      lines_.advance_to(mark);
      lines_changed(mark);
    }
  }
  lines_.advance_to(t);
  lines_changed(std::max(t, now_));
}

void I2c1Model::lines_changed(Picoseconds t) {
  check_pins();
  wire_faults_.update(t, phase_ == Phase::Idle, lines_, board_);
  // A STOP made on the pins while the controller is not master ends whatever the sensor was doing.
  if (lines_.stops() != stops_seen_) {
    stops_seen_ = lines_.stops();
    if (phase_ == Phase::Idle || phase_ == Phase::Lost) {
      sync_sensor(t);
      sensor_.stop();
    }
  }
  if (phase_ == Phase::Lost && !sda_held()) {
    phase_ = Phase::Idle;  // the line came back up with SCL high: a STOP for the controller too
    bus_free_at_ = t;
    board_.trace("i2c SDA released, bus free");
  }
  if (start_waiting_ && phase_ == Phase::Idle && !bus_held() && (cr1_ & kStart) && (cr1_ & kPe)) {
    start_waiting_ = false;
    begin_start(std::max(t, bus_free_at_), false);
  }
}

void I2c1Model::gpio_drive(bool scl_low, bool sda_low) {
  advance_to(board_.now());
  lines_.schedule(I2cLines::kGpio, Wire::Scl, !scl_low, now_);
  lines_.schedule(I2cLines::kGpio, Wire::Sda, !sda_low, now_);
  advance_lines(now_);
}

void I2c1Model::pin_drive(PinDrive scl, PinDrive sda) {
  advance_to(board_.now());
  pin_drive_[0] = scl;
  pin_drive_[1] = sda;
  check_pins();
}

void I2c1Model::check_pins() {
  if (const auto phase = lines_.take_short_gpio_phase()) {
    const bool low = phase->first;
    char text[160];
    std::snprintf(text, sizeof text,
                  "I2C1 bus: SCL %s for %.2f us made on PB8 as GPIO, below the I2C minimum of %.1f us%s",
                  low ? "low" : "high", static_cast<double>(phase->second) / 1e6,
                  static_cast<double>(low ? I2cLines::kMinLow : I2cLines::kMinHigh) / 1e6,
                  phase->second == 0 ? " (the line never rose)" : "");
    problem(low ? kShortSclLow : kShortSclHigh, text);
  }
  for (const Wire w : {Wire::Scl, Wire::Sda}) {
    const PinDrive drive = pin_drive_[w == Wire::Scl ? 0 : 1];
    if (drive == PinDrive::OpenDrain) continue;
    // The pin's own output drives high while another device pulls the wire low.
    const I2cLines::Driver own = drive == PinDrive::PushPull ? I2cLines::kGpio : I2cLines::kController;
    if (!lines_.pulls_low(own, w) && lines_.held_low_by_other(own, w)) {
      problem(kContention, std::string("I2C1 bus: ") + (w == Wire::Scl ? "PB8 (SCL)" : "PB9 (SDA)") +
                               " drives high as a push-pull output while another device pulls the line low");
    }
  }
}

bool I2c1Model::wire_level(Wire w) {
  advance_to(board_.now());
  return lines_.level(w);
}

Picoseconds I2c1Model::next_event() const {
  Picoseconds next = step_ == Step::None ? kNever : step_at_;
  // A START asked for in the bus-free gap after a STOP raises BUSY later.
  if (phase_ != Phase::Idle && bus_busy_from_ > now_) next = std::min(next, bus_busy_from_);
  // Wake at each fault boundary, unplug and plug-in included, so the power
  // loss lands on time even when nothing talks on the bus.
  return std::min(next, plan_.next_mark(now_));
}

double I2c1Model::scl_hz() const {
  if (last_byte_ps_ == 0) return 0;
  return 9.0 * static_cast<double>(kPsPerSecond) / static_cast<double>(last_byte_ps_);
}

I2c1Model::Timing I2c1Model::timing() {
  std::uint32_t pclk = board_.pclk1_hz();
  if (pclk == 0) {
    problem(kBadTiming, "I2C1: PCLK1 is 0 Hz; timing as for 8 MHz");
    pclk = 8'000'000;
  }
  const std::uint32_t freq = cr2_ & 0x3F;
  if (freq != pclk / 1'000'000)
    problem(kBadTiming,
            "I2C1: CR2.FREQ is " + std::to_string(freq) + " MHz but PCLK1 runs at " + std::to_string(pclk) + " Hz");
  const bool fast = (ccr_ & kFastMode) != 0;
  std::uint64_t ccr = ccr_ & kCcrMask;
  const std::uint64_t minimum = fast ? 1 : 4;
  if (ccr < minimum) {
    problem(kBadTiming, "I2C1: CCR " + std::to_string(ccr) + " is below the minimum of " + std::to_string(minimum) +
                            "; using the minimum");
    ccr = minimum;
  }
  std::uint64_t high = ccr, low = ccr;  // standard mode: 50 % duty
  if (fast) {
    high = (ccr_ & kDuty) ? 9 * ccr : ccr;
    low = (ccr_ & kDuty) ? 16 * ccr : 2 * ccr;
  }
  return Timing{low * kPsPerSecond / pclk, high * kPsPerSecond / pclk};
}

void I2c1Model::run_step() {
  const Step step = std::exchange(step_, Step::None);
  step_at_ = kNever;
  const Picoseconds t = now_;
  switch (step) {
    case Step::None: return;
    case Step::StartDone:
      cr1_ &= ~kStart;
      sr1_ |= kSb;
      sr2_ |= kMsl;
      phase_ = Phase::WaitAddress;
      if (cr1_ & kStop) begin_stop(t);
      return;
    case Step::AckSlot: {
      const bool received = !in_address_ && reading_;
      if (received && !ack_latched_) byte_ack_ = (cr1_ & kAck) != 0;
      schedule_ack_bit(t, byte_ack_);
      schedule_step(Step::ByteDone, t + byte_timing_.period());
      return;
    }
    case Step::ByteDone:
      last_byte_ps_ = t - byte_started_;
      if (sda_held() && !(reading_ && !in_address_)) {
        // The controller sends a 1, reads the line back as 0 and drops out.
        if (!in_address_) transcript_.sent(byte_);
        in_address_ = false;
        sr1_ |= kArlo;
        sr2_ &= ~(kMsl | kTra);
        phase_ = Phase::Lost;
        board_.trace("i2c SDA held low by another driver; arbitration lost");
        transcript_.set_status("arbitration lost");
        finish_transaction_line(nullptr);
        return;
      }
      if (in_address_) {
        in_address_ = false;
        if (byte_ack_) {
          sr1_ |= kAddr;
          if (reading_) {
            sr2_ &= ~kTra;
          } else {
            sr2_ |= kTra;
            sr1_ |= kTxe;
          }
          phase_ = Phase::AddrHeld;
          return;
        }
        nacked(t, "nack");
        return;
      }
      if (!reading_) {
        transcript_.sent(byte_);
        if (!byte_ack_) {
          nacked(t, ("data nack on " + I2cTranscript::hex(byte_)).c_str());
          return;
        }
        after_byte_boundary(t);
        return;
      }
      finish_rx_byte(t, byte_, byte_ack_);
      return;
    case Step::StopDone:
      if (sda_held()) {
        cr1_ &= ~kStop;
        sr2_ &= ~(kMsl | kTra);
        phase_ = Phase::Lost;
        transcript_.set_status("no stop, SDA held low");
        finish_transaction_line(nullptr);
        return;
      }
      cr1_ &= ~kStop;
      sr2_ &= ~(kMsl | kTra);
      phase_ = Phase::Idle;
      bus_free_at_ = t + byte_timing_.low;  // bus free time before the next START
      if (connected_) {
        sync_sensor(t);
        sensor_.stop();
      }
      finish_transaction_line(nullptr);
      if (cr1_ & kStart) begin_start(bus_free_at_, false);
      return;
  }
}

// --- registers ---------------------------------------------------------------

bool I2c1Model::clock_on() const { return board_.apb1_clock_on(kApb1EnableBit); }

std::uint32_t I2c1Model::read(std::uint32_t offset, unsigned size) {
  (void)size;
  advance_to(board_.now());
  if (!clock_on()) {
    problem(kClockOff, "I2C1: register read with the I2C1 clock off (RCC_APB1ENR.I2C1EN)");
    return 0;
  }
  const std::uint32_t value = peek(offset, size);
  switch (offset) {
    case kDr: take_dr(); break;
    case kSr1: sr1_read_ = true; break;
    case kSr2:
      if ((sr1_ & kAddr) && sr1_read_) {  // SR1 read, then SR2 read
        sr1_read_ = false;
        clear_addr();
      }
      break;
    default: break;
  }
  return value;
}

std::uint32_t I2c1Model::peek(std::uint32_t offset, unsigned size) const {
  (void)size;
  if (!clock_on()) return 0;
  switch (offset) {
    case kCr1: return cr1_;
    case kCr2: return cr2_;
    case kOar1: return oar1_;
    case kOar2: return oar2_;
    case kDr: return dr_rx_;
    case kSr1: return sr1_;
    case kSr2: {
      const bool busy = (phase_ != Phase::Idle && now_ >= bus_busy_from_) || bus_held();
      return sr2_ | (busy ? kBusy : 0);
    }
    case kCcr: return ccr_;
    case kTrise: return trise_;
    default: return 0;
  }
}

void I2c1Model::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
  (void)size;
  advance_to(board_.now());
  if (!clock_on()) {
    problem(kClockOff, "I2C1: register write with the I2C1 clock off (RCC_APB1ENR.I2C1EN)");
    return;
  }
  if ((cr1_ & kSwrst) && offset != kCr1) return;  // held in reset
  if ((offset == kCr2 || offset == kCcr || offset == kTrise) && (cr1_ & kPe)) {
    problem(kTimingWhileOn, std::string("I2C1: ") +
                                (offset == kCr2   ? "CR2"
                                 : offset == kCcr ? "CCR"
                                                  : "TRISE") +
                                " written while PE=1; the timing registers may only change with the controller "
                                "disabled");
  }
  switch (offset) {
    case kCr1:
      // RM0008: no write to CR1 until the hardware has cleared START or STOP,
      // or a second request may be set. Setting SWRST is the way out of a stuck one.
      if ((cr1_ & (kStart | kStop)) && !(value & kSwrst)) {
        problem(kCr1WhilePending,
                std::string("I2C1: CR1 written while ") + ((cr1_ & kStart) ? "START" : "STOP") + " is pending");
      }
      write_cr1(value & 0xFFFF);
      return;
    case kCr2: cr2_ = value & 0x1F3F; return;
    case kOar1: oar1_ = value & 0xC3FF; return;
    case kOar2: oar2_ = value & 0xFF; return;
    case kDr: write_dr(static_cast<std::uint8_t>(value)); return;
    case kSr1: sr1_ &= value | ~kSr1ClearByZero; return;
    case kCcr: ccr_ = value & (kCcrMask | kDuty | kFastMode); return;
    case kTrise: trise_ = value & 0x3F; return;
    default: return;
  }
}

void I2c1Model::write_cr1(std::uint32_t value) {
  const std::uint32_t old = cr1_;
  if (value & kSwrst) {
    abort_transfer("reset");
    reset_registers();
    cr1_ = kSwrst;
    start_waiting_ = false;
    wire_faults_.software_reset(board_);
    return;
  }
  if (old & kSwrst) reset_registers();
  cr1_ = value;
  if ((value & kPe) && !(old & kPe)) check_trise();
  if (!(value & kPe)) {
    if (old & kPe) {
      abort_transfer("controller disabled");
      sr1_ = 0;
      sr2_ = 0;
    }
    if (value & kStart) problem(kStartWithoutPe, "I2C1: START requested with PE=0; ignored");
    cr1_ &= ~(kStart | kStop | kAck);
    return;
  }
  const bool new_start = (value & kStart) && !(old & kStart), new_stop = (cr1_ & kStop) && !(old & kStop);
  if ((new_start || new_stop) && (sr1_ & kAddr) && reading_) {
    // ADDR still set means EV6 has not ended: the condition belongs after the
    // SR1/SR2 reads that clear it (RM0008, master receiver).
    problem(kConditionInEv6, std::string("I2C1: ") + (new_stop ? "STOP" : "START") +
                                 " requested while ADDR is still set in a read; it belongs after ADDR is cleared");
  }
  if (new_start) request_start();
  if (new_stop) request_stop();
}

void I2c1Model::write_dr(std::uint8_t value) {
  switch (phase_) {
    case Phase::WaitAddress:
      if (!(sr1_ & kSb)) return;
      if (!sr1_read_) {
        problem(kSbSequence, "I2C1: DR written while SB is set without reading SR1 first; address not sent");
        return;
      }
      sr1_read_ = false;
      sr1_ &= ~kSb;
      begin_address(now_, value);
      return;
    case Phase::TxHeld:
      sr1_ &= ~kBtf;
      begin_tx(now_, value);
      return;
    case Phase::Shifting:
    case Phase::AddrHeld:
      if (reading_ || in_address_) return;
      dr_tx_ = value;
      dr_tx_full_ = true;
      sr1_ &= ~kTxe;
      return;
    default: return;
  }
}

void I2c1Model::take_dr() {
  sr1_ &= ~kRxne;
  if (shift_rx_full_) {
    // BTF: the byte waiting in the shift register moves up.
    shift_rx_full_ = false;
    dr_rx_ = shift_rx_;
    sr1_ = (sr1_ | kRxne) & ~kBtf;
    if (phase_ == Phase::RxHeld) continue_rx(now_, shift_rx_ack_);
  }
}

void I2c1Model::clear_addr() {
  sr1_ &= ~kAddr;
  if (reading_) {
    begin_rx(now_, true);
    return;
  }
  if (dr_tx_full_) {
    dr_tx_full_ = false;
    sr1_ |= kTxe;
    begin_tx(now_, dr_tx_);
  } else if (!begin_requested_condition(now_)) {
    phase_ = Phase::TxHeld;
  }
}

void I2c1Model::request_start() {
  switch (phase_) {
    case Phase::Idle:
      if (bus_held()) {
        // START stays requested and goes out once the bus is free.
        if (!start_waiting_) board_.trace("i2c START waits: the bus is busy");
        start_waiting_ = true;
        return;
      }
      begin_start(std::max(now_, bus_free_at_), false);
      return;
    case Phase::WaitAddress:
    case Phase::TxHeld:
    case Phase::RxHeld:
    case Phase::Held: begin_start(now_, true); return;
    case Phase::Lost:
      if (!start_waiting_) board_.trace("i2c START waits: the bus is busy");
      start_waiting_ = true;
      return;
    default: return;  // sent after the byte, START or STOP in progress
  }
}

void I2c1Model::request_stop() {
  switch (phase_) {
    case Phase::Idle:
    case Phase::Lost:
      cr1_ &= ~kStop;  // nothing to stop
      return;
    case Phase::WaitAddress:
    case Phase::TxHeld:
    case Phase::RxHeld:
    case Phase::Held: begin_stop(now_); return;
    default: return;  // after the byte or START in progress
  }
}

// --- bus phases --------------------------------------------------------------

void I2c1Model::begin_start(Picoseconds at_time, bool repeated) {
  byte_timing_ = timing();
  const Timing& tm = byte_timing_;
  sr1_ &= ~(kTxe | kBtf);
  dr_tx_full_ = false;
  first_address_ = true;
  phase_ = Phase::Starting;
  if (!repeated) {
    ++transactions_;
    transcript_.begin();
    extra_byte_ = false;
    slave_on_ = false;
    connected_ = board_.pin_alternate('B', 8, true) && board_.pin_alternate('B', 9, true) && board_.i2c1_remapped();
    if (!connected_)
      problem(kNotConnected,
              "I2C1: START with PB8/PB9 not alternate-function open-drain or the I2C1 remap off; "
              "no device can answer");
    bus_busy_from_ = at_time;
    edge(Wire::Sda, false, at_time);
    edge(Wire::Scl, false, at_time + tm.high);
    schedule_step(Step::StartDone, at_time + tm.high);
    return;
  }
  // SCL is low after the last bit: release SDA, raise SCL, then pull SDA.
  edge(Wire::Sda, true, at_time + tm.low / 2);
  edge(Wire::Scl, true, at_time + tm.low);
  edge(Wire::Sda, false, at_time + tm.low + tm.high);
  edge(Wire::Scl, false, at_time + tm.low + 2 * tm.high);
  schedule_step(Step::StartDone, at_time + tm.low + 2 * tm.high);
}

void I2c1Model::begin_stop(Picoseconds at_time) {
  const Timing& tm = byte_timing_;
  phase_ = Phase::Stopping;
  sr1_ &= ~(kTxe | kBtf);
  dr_tx_full_ = false;
  edge(Wire::Sda, false, at_time + tm.low / 2);
  edge(Wire::Scl, true, at_time + tm.low);
  edge(Wire::Sda, true, at_time + tm.low + tm.high);
  // STOP clears once the controller sees SDA high, after the line has risen.
  schedule_step(Step::StopDone, at_time + tm.low + tm.high + lines_.rise_time());
}

void I2c1Model::begin_address(Picoseconds at_time, std::uint8_t byte) {
  in_address_ = true;
  reading_ = (byte & 1) != 0;
  byte_ = byte;
  const std::uint8_t addr7 = byte >> 1;
  transcript_.address(addr7, reading_);
  bool ack = false;
  if (connected_ && !sda_held()) {
    if (plan_.nack_address(transactions_, first_address_)) {
      transcript_.set_status("nack (injected)");
    } else {
      sync_sensor(at_time);
      ack = sensor_.address(addr7, reading_);
      if (!ack && plan_.unplugged()) transcript_.set_status("nack (unplugged)");
    }
  }
  first_address_ = false;
  slave_on_ = ack;
  byte_ack_ = ack;
  ack_latched_ = true;
  start_byte(at_time, byte);
}

void I2c1Model::begin_tx(Picoseconds at_time, std::uint8_t byte) {
  bool ack = false;
  ++data_bytes_;
  if (connected_ && slave_on_ && !sda_held()) {
    if (plan_.nack_data(data_bytes_)) {
      transcript_.set_status("data nack on " + I2cTranscript::hex(byte) + " (injected)");
    } else {
      sync_sensor(at_time);
      ack = sensor_.present() && sensor_.write_byte(byte);
    }
  }
  byte_ack_ = ack;
  ack_latched_ = true;
  in_address_ = false;
  start_byte(at_time, byte);
}

void I2c1Model::begin_rx(Picoseconds at_time, bool first) {
  std::uint8_t byte = 0xFF;  // nobody drives SDA: the pull-up reads as ones
  if (sda_held()) {
    byte = 0;
  } else if (connected_ && slave_on_) {
    sync_sensor(at_time);
    if (sensor_.present()) byte = sensor_.read_byte();
  }
  in_address_ = false;
  // The first byte's ACK is taken when ADDR is cleared; with POS each byte's
  // ACK is fixed as it starts; otherwise ACK is sampled at the ninth clock.
  ack_latched_ = first || (cr1_ & kPos) || extra_byte_;
  byte_ack_ = !extra_byte_ && (cr1_ & kAck);
  start_byte(at_time, byte);
}

void I2c1Model::start_byte(Picoseconds at_time, std::uint8_t byte) {
  byte_timing_ = timing();
  byte_started_ = at_time;
  byte_ = byte;
  phase_ = Phase::Shifting;
  const Timing& tm = byte_timing_;
  for (unsigned k = 0; k < 8; ++k) {
    const Picoseconds cell = at_time + k * tm.period();
    edge(Wire::Sda, ((byte >> (7 - k)) & 1) != 0, cell + tm.low / 2);
    edge(Wire::Scl, true, cell + tm.low);
    edge(Wire::Scl, false, cell + tm.period());
  }
  schedule_step(Step::AckSlot, at_time + 8 * tm.period());
}

void I2c1Model::schedule_ack_bit(Picoseconds at_time, bool ack) {
  const Timing& tm = byte_timing_;
  edge(Wire::Sda, !ack, at_time + tm.low / 2);
  edge(Wire::Scl, true, at_time + tm.low);
  edge(Wire::Scl, false, at_time + tm.period());
}

bool I2c1Model::begin_requested_condition(Picoseconds at_time) {
  if (cr1_ & kStop) {
    begin_stop(at_time);
  } else if (cr1_ & kStart) {
    begin_start(at_time, true);
  } else {
    return false;
  }
  return true;
}

void I2c1Model::nacked(Picoseconds at_time, const char* status) {
  sr1_ |= kAf;
  transcript_.status_if_none(status);
  phase_ = Phase::Held;
  begin_requested_condition(at_time);
}

void I2c1Model::after_byte_boundary(Picoseconds at_time) {
  if (begin_requested_condition(at_time)) return;
  if (dr_tx_full_) {
    dr_tx_full_ = false;
    sr1_ |= kTxe;
    begin_tx(at_time, dr_tx_);
  } else {
    sr1_ |= kBtf;  // TXE is already set; SCL is held low
    phase_ = Phase::TxHeld;
  }
}

void I2c1Model::finish_rx_byte(Picoseconds at_time, std::uint8_t byte, bool acked) {
  transcript_.received(byte);
  if (sr1_ & kRxne) {
    // DR still full: the byte waits in the shift register, SCL held low.
    shift_rx_ = byte;
    shift_rx_ack_ = acked;
    shift_rx_full_ = true;
    sr1_ |= kBtf;
    phase_ = Phase::RxHeld;
    begin_requested_condition(at_time);
    return;
  }
  dr_rx_ = byte;
  sr1_ |= kRxne;
  continue_rx(at_time, acked);
}

void I2c1Model::continue_rx(Picoseconds at_time, bool acked) {
  if (cr1_ & (kStop | kStart)) {
    if (acked && !extra_byte_) {
      // The sensor took the ACK as a request for more and drives the next
      // byte; the controller clocks it in before it can stop.
      problem(kExtraByte,
              "I2C1: received byte acknowledged with STOP/START pending (ACK still set when ADDR "
              "was cleared); the sensor sends an extra byte");
      extra_byte_ = true;
      begin_rx(at_time, false);
      return;
    }
    begin_requested_condition(at_time);
    return;
  }
  if (acked) {
    begin_rx(at_time, false);
    return;
  }
  problem(kHeldNoStop,
          "I2C1: last byte received with no STOP programmed; the controller clocks in the next byte and holds "
          "SCL low with BTF until STOP is set");
  // Reception goes on whatever the ninth bit was; the sensor, NACKed, has let
  // go of SDA, so the pull-up gives 0xFF, which stays behind in DR.
  slave_on_ = false;
  begin_rx(at_time, false);
}

void I2c1Model::abort_transfer(const char* why) {
  if (phase_ == Phase::Idle) return;
  lines_.cancel_after(I2cLines::kController, now_);
  edge(Wire::Scl, true, now_);
  edge(Wire::Sda, true, now_);
  if (connected_ && phase_ != Phase::Lost) {
    sync_sensor(now_);
    sensor_.stop();
  }
  if (phase_ != Phase::Lost) finish_transaction_line(why);
  phase_ = Phase::Idle;
  step_ = Step::None;
  step_at_ = kNever;
  shift_rx_full_ = false;
  dr_tx_full_ = false;
  in_address_ = false;
}

void I2c1Model::reset_registers() {
  cr1_ = cr2_ = oar1_ = oar2_ = ccr_ = 0;
  trise_ = 2;
  sr1_ = sr2_ = 0;
  dr_rx_ = dr_tx_ = 0;
  dr_tx_full_ = shift_rx_full_ = false;
  sr1_read_ = false;
}

// --- helpers -----------------------------------------------------------------

void I2c1Model::edge(Wire w, bool level, Picoseconds at_time) {
  if (!connected_) return;  // the controller does not reach the pins
  lines_.schedule(I2cLines::kController, w, level, at_time);
}

void I2c1Model::update_presence(Picoseconds t) { plan_.apply_unplug(t, sensor_); }

void I2c1Model::sync_sensor(Picoseconds t) {
  update_presence(t);
  sensor_.advance_to(t);
}

void I2c1Model::check_trise() {
  // Standard mode allows 1000 ns of rise time: TRISE = FREQ + 1.
  if (ccr_ & kFastMode) return;
  const std::uint32_t freq = cr2_ & 0x3F;
  if (trise_ != freq + 1) {
    problem(kTriseValue, "I2C1: TRISE is " + std::to_string(trise_) + " but standard mode with FREQ " +
                             std::to_string(freq) + " needs " + std::to_string(freq + 1));
  }
}

void I2c1Model::problem(Problem kind, const std::string& line) {
  if (reported_ & kind) return;
  reported_ |= kind;
  board_.problem(line);
}

void I2c1Model::finish_transaction_line(const char* extra) { board_.trace(transcript_.finish(connected_, extra)); }

}  // namespace quillon::sim
