/*
 * Turns register accesses and the passing of simulated time into the frames of a UART. read() and
 * write() call advance_to() first, so an access sees every frame that ended before it. A
 * transmitted byte goes from write_dr() to try_load(), which schedules the edges of its whole
 * frame at once, and then to finish_frame(), which passes it to the console. Received bytes wait
 * in a queue with their end times until deliver_received() moves them to rdr_. Both directions
 * share the flags in sr_, from which irq_line() is derived.
 */
#include "peripherals/usart2_model.h"

#include <algorithm>
#include <bit>
#include <cstdio>

#include "core/sim_time.h"

namespace quillon::sim {
namespace {

// Register offsets from the block's base.
constexpr std::uint32_t kSr = 0x00, kDr = 0x04, kBrr = 0x08, kCr1 = 0x0C, kCr2 = 0x10, kCr3 = 0x14, kGtpr = 0x18;

// SR: TC, RXNE, LBD and CTS clear when 0 is written to them.
constexpr std::uint32_t kOre = 1u << 3, kRxne = 1u << 5, kTc = 1u << 6, kTxe = 1u << 7, kLbd = 1u << 8, kCts = 1u << 9;
constexpr std::uint32_t kSrClearByZero = kRxne | kTc | kLbd | kCts;
constexpr std::uint32_t kSrReset = kTxe | kTc;
// CR1
constexpr std::uint32_t kRxneIe = 1u << 5, kTcIe = 1u << 6, kTxeIe = 1u << 7;
constexpr std::uint32_t kRe = 1u << 2, kTe = 1u << 3, kPs = 1u << 9, kPce = 1u << 10, kM = 1u << 12, kUe = 1u << 13;
// CR2: STOP[13:12] = 1, 0.5, 2, 1.5 stop bits.
constexpr unsigned kStopShift = 12;
constexpr unsigned kStopHalfBits[4] = {2, 1, 4, 3};
// A terminal reads a frame whose bits drift by less than about half a bit
// over ten bits; beyond 2 % apart the characters turn to garbage.
constexpr double kBaudTolerance = 0.02;

}  // namespace

Usart2Model::Usart2Model(BoardPort& board, TerminalFormat terminal)
    : board_(board), terminal_(terminal), sr_(kSrReset) {}

// --- time --------------------------------------------------------------------

void Usart2Model::advance_to(Picoseconds now) {
  now = std::max(now, now_);
  // Each pass moves now_ to the exact end of a frame, so a waiting byte starts there and not at
  // the later `now`: frames follow back to back however far one call advances.
  while (tx_next_event() <= now) {
    now_ = line_free_at_;
    if (shifting_) finish_frame(now_);
    try_load(now_);
  }
  now_ = now;
  // Edges go out after the loop, which may itself have scheduled some at or before `now`.
  edges_.release_until(now);
  deliver_received(now);
}

Picoseconds Usart2Model::tx_next_event() const {
  if (shifting_) return line_free_at_;
  // The strict comparison ends the loop in advance_to() when try_load() refuses the byte for its
  // BRR: now_ has then reached line_free_at_ and no event is left.
  if (tdr_full_ && enabled() && line_free_at_ > now_) return line_free_at_;  // after the idle frame
  return kNever;
}

Picoseconds Usart2Model::next_event() const {
  return std::min(tx_next_event(), arriving_.empty() ? kNever : arriving_.front().at);
}

void Usart2Model::receive(std::uint8_t byte) {
  // The sender is the terminal: its own rate and frame.
  const unsigned bits = 1 + terminal_.data_bits + (terminal_.parity == 'N' ? 0 : 1) + terminal_.stop_bits;
  // Queued frames do not overlap, so the end times in arriving_ stay in order and its front is the
  // next to arrive. At 115200 8N1 a frame takes 10 bits, about 86.8 us.
  const Picoseconds start = std::max(board_.now(), rx_line_free_at_);
  rx_line_free_at_ = start + bits * kPsPerSecond / std::max<std::uint32_t>(terminal_.baud, 1);
  arriving_.push_back({rx_line_free_at_, byte});
}

void Usart2Model::deliver_received(Picoseconds now) {
  while (!arriving_.empty() && arriving_.front().at <= now) {
    const std::uint8_t byte = arriving_.front().byte;
    arriving_.pop_front();
    // UE and RE count at the end of the frame, not at its start.
    if (!(cr1_ & kUe) || !(cr1_ & kRe)) {
      ++frames_ignored_;
      continue;
    }
    ++frames_received_;
    if (sr_ & kRxne) {
      sr_ |= kOre;  // DR keeps the unread byte; this one is lost
      ++overruns_;
      if (cr1_ & kRxneIe) board_.problem("USART2: overrun: a received byte was lost (RXNE still set)");
      continue;
    }
    rdr_ = byte;
    sr_ |= kRxne;
  }
}

bool Usart2Model::irq_line() const {
  return ((cr1_ & kRxneIe) && (sr_ & (kRxne | kOre))) || ((cr1_ & kTcIe) && (sr_ & kTc)) ||
         ((cr1_ & kTxeIe) && (sr_ & kTxe));
}

double Usart2Model::baud() const {
  if (brr_ == 0) return 0;
  return static_cast<double>(board_.pclk1_hz()) / static_cast<double>(brr_);
}

bool Usart2Model::enabled() const { return (cr1_ & kUe) && (cr1_ & kTe); }

unsigned Usart2Model::frame_half_bits() const {
  const unsigned data_bits = (cr1_ & kM) ? 9 : 8;  // parity, when on, takes the last one
  // With M clear and STOP = 0 this is 2 * 9 + 2 = 20 half bits, or ten bit times. Half bits keep
  // 0.5 and 1.5 stop bits in whole numbers.
  return 2 * (1 + data_bits) + kStopHalfBits[(cr2_ >> kStopShift) & 3];
}

Picoseconds Usart2Model::half_bits_ps(unsigned half_bits) const {
  // One bit lasts BRR periods of PCLK1.
  const std::uint64_t pclk = std::max<std::uint32_t>(board_.pclk1_hz(), 1);
  // Dividing last leaves a single rounding. With BRR 312 and PCLK1 at 36 MHz, 20 half bits give 20
  // * 312 * 10^12 / 72,000,000 ps, about 86.7 us.
  return static_cast<Picoseconds>(half_bits) * brr_ * kPsPerSecond / (2 * pclk);
}

void Usart2Model::try_load(Picoseconds t) {
  // A call that comes too early does nothing; advance_to() tries again when the line falls free.
  if (shifting_ || !tdr_full_ || !enabled() || t < line_free_at_) return;
  if ((brr_ >> 4) == 0) {
    char text[96];
    std::snprintf(text, sizeof text, "USART2: BRR 0x%X gives no valid baud rate; nothing is sent",
                  static_cast<unsigned>(brr_));
    problem(kBadBrr, text);
    return;  // the byte stays in DR, TXE stays clear
  }
  check_against_terminal();
  // Sampled once per frame and used again by finish_frame(), so a pin change during a frame counts
  // from the next one.
  connected_ = board_.pin_alternate('A', 2, false);
  if (!connected_)
    problem(kNotConnected, "USART2: PA2 is not alternate-function push-pull; bytes do not reach the console");

  shift_ = tdr_;
  tdr_full_ = false;
  sr_ |= kTxe;
  shifting_ = true;
  // The end time and the edges are fixed here, so a later BRR or CR2 write does not alter this
  // frame.
  line_free_at_ = t + half_bits_ps(frame_half_bits());

  if (!connected_) return;
  const unsigned data_bits = (cr1_ & kM) ? 9 : 8;
  std::uint32_t bits = shift_ & ((1u << data_bits) - 1);
  if (cr1_ & kPce) {
    // The parity bit replaces the last data bit.
    const std::uint32_t top = 1u << (data_bits - 1);
    bits &= top - 1;
    const bool odd = (std::popcount(bits) & 1) != 0;
    // Even parity sets the bit for an odd count of ones, odd parity for an even count. With M
    // clear, 0x41 has two ones: it goes out as 0x41 with even parity and as 0xC1 with odd.
    if (odd != ((cr1_ & kPs) != 0)) bits |= top;
  }
  edges_.schedule(Wire::Usart2Tx, false, t);  // start bit
  for (unsigned k = 0; k < data_bits; ++k)
    edges_.schedule(Wire::Usart2Tx, ((bits >> k) & 1) != 0, t + half_bits_ps(2 * (1 + k)));
  edges_.schedule(Wire::Usart2Tx, true, t + half_bits_ps(2 * (1 + data_bits)));  // stop bit
}

void Usart2Model::finish_frame(Picoseconds t) {
  (void)t;
  shifting_ = false;
  if (connected_) {
    ++bytes_sent_;
    board_.console(static_cast<std::uint8_t>(shift_));
  }
  if (!tdr_full_) sr_ |= kTc;
}

// --- registers ---------------------------------------------------------------

std::uint32_t Usart2Model::read(std::uint32_t offset, unsigned size) {
  (void)size;
  advance_to(board_.now());
  if (!board_.apb1_clock_on(kApb1EnableBit)) {
    problem(kClockOff, "USART2: register read with the USART2 clock off (RCC_APB1ENR.USART2EN)");
    return 0;
  }
  // Taken before the flags change, so a read returns the state from before its own side effects.
  const std::uint32_t value = peek(offset, size);
  switch (offset) {
    case kSr:
      // One SR read arms both clearing sequences. They need separate flags because a DR write uses
      // up one and a DR read the other.
      sr_read_ = true;
      sr_read_for_ore_ = true;
      break;
    case kDr:
      if (sr_read_for_ore_) sr_ &= ~kOre;  // SR read, then DR read
      sr_read_for_ore_ = false;
      sr_ &= ~kRxne;
      break;
    default: break;
  }
  return value;
}

std::uint32_t Usart2Model::peek(std::uint32_t offset, unsigned size) const {
  (void)size;
  // Neither advances time nor touches a flag, so the result is as of the last advance_to().
  if (!board_.apb1_clock_on(kApb1EnableBit)) return 0;
  switch (offset) {
    case kSr: return sr_;
    case kDr: return rdr_;
    case kBrr: return brr_;
    case kCr1: return cr1_;
    case kCr2: return cr2_;
    case kCr3: return cr3_;
    case kGtpr: return gtpr_;
    default: return 0;
  }
}

void Usart2Model::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
  (void)size;
  advance_to(board_.now());
  if (!board_.apb1_clock_on(kApb1EnableBit)) {
    problem(kClockOff, "USART2: register write with the USART2 clock off (RCC_APB1ENR.USART2EN)");
    return;
  }
  switch (offset) {
    // Ones, and bits outside the mask, leave SR as it is: writing ~kRxne clears RXNE alone, and
    // writing 0 keeps TXE and ORE.
    case kSr: sr_ &= value | ~kSrClearByZero; return;
    case kDr: write_dr(static_cast<std::uint16_t>(value & 0x1FF)); return;
    case kBrr: brr_ = value & 0xFFFF; return;
    case kCr1: write_cr1(value & 0x3FFF); return;
    case kCr2: cr2_ = value & 0x7F7F; return;
    case kCr3: cr3_ = value & 0x07FF; return;
    case kGtpr: gtpr_ = value & 0xFFFF; return;
    default: return;
  }
}

void Usart2Model::write_cr1(std::uint32_t value) {
  const bool was_enabled = enabled();
  const bool was_on = (cr1_ & kUe) != 0;
  cr1_ = value;
  if (was_on && !(cr1_ & kUe)) {
    // Disabling the USART stops it; the registers return to their idle state.
    edges_.cancel_after(now_);
    edges_.schedule(Wire::Usart2Tx, true, now_);
    shifting_ = false;
    tdr_full_ = false;
    // This also drops RXNE and ORE. Frames in arriving_ stay queued and are judged when they end.
    sr_ = kSrReset;
    line_free_at_ = now_;
    return;
  }
  // A data frame still on the line keeps its end time, which the idle frame would overwrite.
  if (!was_enabled && enabled() && !shifting_) {
    // TE sends an idle frame (line high) before the first data frame.
    line_free_at_ = now_ + half_bits_ps(frame_half_bits());
  }
  try_load(now_);
}

void Usart2Model::write_dr(std::uint16_t value) {
  if (!enabled()) {
    problem(kDisabled, "USART2: DR written with UE or TE off; the byte is dropped");
    return;
  }
  if (sr_read_ && (sr_ & kTc)) sr_ &= ~kTc;  // SR read, then DR write
  sr_read_ = false;
  tdr_ = value;
  tdr_full_ = true;
  sr_ &= ~kTxe;
  // On a free line with a valid BRR the byte moves on at once, and TXE is set again before the
  // write returns.
  try_load(now_);
}

void Usart2Model::check_against_terminal() {
  if ((reported_ & kWrongFrame) && (reported_ & kWrongBaud)) return;
  // The frame as a terminal names it: data bits without the parity bit.
  const unsigned parity = (cr1_ & kPce) ? 1 : 0;
  // 8E1 needs both M and PCE: 9 - 1 = 8 data bits.
  const unsigned data_bits = ((cr1_ & kM) ? 9 : 8) - parity;
  const char parity_name = parity == 0 ? 'N' : ((cr1_ & kPs) ? 'O' : 'E');
  static const char* const kStops[4] = {"1", "0.5", "2", "1.5"};
  const unsigned stop = (cr2_ >> kStopShift) & 3;
  const bool same_stop = (stop == 0 && terminal_.stop_bits == 1) || (stop == 2 && terminal_.stop_bits == 2);
  const std::string reader = terminal_.text();
  if (data_bits != terminal_.data_bits || parity_name != terminal_.parity || !same_stop) {
    char text[160];
    std::snprintf(text, sizeof text, "USART2: frame %u%c%s, but the terminal reads %s; it shows garbage", data_bits,
                  parity_name, kStops[stop], reader.c_str());
    problem(kWrongFrame, text);
  }
  const double rate = baud();
  const double off = rate / terminal_.baud - 1.0;
  // BRR 312 at 36 MHz gives 115385 baud, 0.2 % above 115200, and passes; 9600 baud is 91.7 % low
  // and is reported.
  if (off > kBaudTolerance || off < -kBaudTolerance) {
    char text[160];
    std::snprintf(text, sizeof text, "USART2: %.0f baud, but the terminal reads %s (%+.1f %%); it shows garbage", rate,
                  reader.c_str(), off * 100);
    problem(kWrongBaud, text);
  }
}

void Usart2Model::problem(Problem kind, const std::string& line) {
  if (reported_ & kind) return;
  reported_ |= kind;
  board_.problem(line);
}

}  // namespace quillon::sim
