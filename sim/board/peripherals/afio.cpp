/*
 * Models the AFIO registers as plain stored words, except that SWJ_CFG is split off from MAPR.
 * Reads and writes both find their register through word(), and reach it only while clock_on_()
 * reports the clock on. A MAPR write checks and traces the debug-port and I2C1 choices, stores the
 * rest, then calls the listener, which can ask alternate_routed() where the peripherals now sit.
 */
#include "peripherals/afio.h"

#include <string>
#include <utility>

#include "core/register_access.h"

namespace quillon::sim {
namespace {

constexpr std::uint32_t kSwjMask = 7U << Afio::kSwjCfgShift;

}  // namespace

Afio::Afio(BoardPort& board, std::function<bool()> clock_on) : board_(board), clock_on_(std::move(clock_on)) {}

std::uint32_t* Afio::word(std::uint32_t offset) {
  return const_cast<std::uint32_t*>(static_cast<const Afio*>(this)->word(offset));
}

const std::uint32_t* Afio::word(std::uint32_t offset) const {
  switch (offset) {
    case 0x00: return &evcr_;
    case 0x04: return &mapr_;
    case 0x08:
    case 0x0C:
    case 0x10:
    case 0x14: return &exticr_[(offset - 0x08) / 4];
    case 0x1C: return &mapr2_;
    default: return nullptr;
  }
}

std::uint32_t Afio::read(std::uint32_t offset, unsigned size) {
  if (!clock_on_()) {
    // Reads and writes share clock_reported_, so only the first access without a clock is
    // reported, whichever it is.
    if (!clock_reported_) board_.problem("read of AFIO while its clock (RCC_APB2ENR.AFIOEN) is off");
    clock_reported_ = true;
    return 0;
  }
  return peek(offset, size);
}

std::uint32_t Afio::peek(std::uint32_t offset, unsigned size) const {
  if (!clock_on_()) return 0;
  const std::uint32_t* w = word(offset & ~3U);
  if (w == &mapr_) {
    // SWJ_CFG is write-only and reads back undefined: here the complement of
    // what was written, so a read-modify-write that keeps it writes a
    // reserved value.
    return extract(mapr_ | ((~swj_cfg_ & 7U) << kSwjCfgShift), offset, size);
  }
  return w ? extract(*w, offset, size) : 0;
}

void Afio::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
  if (!clock_on_()) {
    if (!clock_reported_) board_.problem("write to AFIO while its clock (RCC_APB2ENR.AFIOEN) is off; ignored");
    clock_reported_ = true;
    return;
  }
  std::uint32_t* w = word(offset & ~3U);
  if (w == nullptr) return;
  std::uint32_t next = merge(*w, offset, size, value);
  if (w == &mapr_) {
    std::uint32_t swj = (next & kSwjMask) >> kSwjCfgShift;
    // Values 0, 1, 2 and 4 pass. peek() returns the complement, so 2 reads back as 5, and writing
    // that back unchanged is reported here.
    if ((lane_bits(offset, size) & kSwjMask) && (swj == 3 || swj > 4)) {
      board_.problem("AFIO_MAPR.SWJ_CFG written with the reserved value " + std::to_string(swj) +
                     " (SWJ_CFG reads back undefined: a read-modify-write of MAPR must set it again)");
    }
    // mapr_ holds no SWJ_CFG bits, so a write to the low half-word alone merges to 0 here; without
    // the lane test it would count as a switch to full SWJ.
    if ((lane_bits(offset, size) & kSwjMask) && swj != swj_cfg_) {
      swj_cfg_ = swj;
      static const char* const kSwj[] = {
          "full SWJ", "SWJ without NJTRST", "JTAG off, SW-DP on", "?", "JTAG and SW-DP off", "?", "?", "?"};
      board_.trace(std::string("afio: debug port: ") + kSwj[swj_cfg_]);
    }
    next &= ~kSwjMask & 0x001F'FFFF;
    if ((next ^ mapr_) & kI2c1Remap) {
      board_.trace(std::string("afio: I2C1 on ") + ((next & kI2c1Remap) ? "PB8/PB9" : "PB6/PB7"));
    }
  }
  *w = next;
  // Called after the store so that the listener sees the new remaps, even if no bit changed.
  if (w == &mapr_ && changed_) changed_();
}

bool Afio::alternate_routed(char port, unsigned pin) const {
  const bool i2c1_remap = (mapr_ & kI2c1Remap) != 0;
  const bool usart2_remap = (mapr_ & kUsart2Remap) != 0;
  if (port == 'B' && (pin == 6 || pin == 7)) return !i2c1_remap;
  if (port == 'B' && (pin == 8 || pin == 9)) return i2c1_remap;
  if (port == 'A' && (pin == 2 || pin == 3)) return !usart2_remap;
  return true;
}

}  // namespace quillon::sim
