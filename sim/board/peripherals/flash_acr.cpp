/*
 * Keeps the ACR word and warns when the core clock outruns its wait states; the program/erase
 * registers go to fpec_ if one is set. Each ACR write ends in check(), which asks for the current
 * clock, so a clock change is noticed only once check() runs again.
 */
#include "peripherals/flash_acr.h"

#include <string>
#include <utility>

#include "core/register_access.h"

namespace quillon::sim {

FlashAcr::FlashAcr(BoardPort& board, std::function<std::uint32_t()> sysclk_hz)
    : board_(board), sysclk_hz_(std::move(sysclk_hz)) {}

std::uint32_t FlashAcr::peek(std::uint32_t offset, unsigned size) const {
  if (fpec_ && (offset & ~3U) >= 0x04 && (offset & ~3U) <= 0x14) return fpec_->read_register(offset, size);
  std::uint32_t word = 0;
  switch (offset & ~3U) {
    case 0x00: word = acr_; break;
    case 0x10: word = 0x80; break;         // CR: LOCK
    case 0x1C: word = 0x03FF'FFFC; break;  // OBR: option bytes erased
    case 0x20: word = 0xFFFF'FFFF; break;  // WRPR: nothing write-protected
    default: break;                        // KEYR, OPTKEYR, SR, AR
  }
  return extract(word, offset, size);
}

void FlashAcr::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
  // Wider than the range in peek(): writes to OBR and WRPR reach fpec_ too, while their reads are
  // answered here.
  if (fpec_ && (offset & ~3U) != 0) {
    fpec_->write_register(offset, size, value);
    return;
  }
  if ((offset & ~3U) != 0) {
    board_.problem("flash programming registers are not modelled (write ignored)");
    return;
  }
  std::uint32_t next = merge(acr_, offset, size, value) & 0x1F;
  // PRFTBS follows PRFTBE.
  acr_ = next | ((next & kPrftbe) ? kPrftbs : 0);
  board_.trace("flash: latency " + std::to_string(latency()) + ", prefetch " + (prefetch_on() ? "on" : "off"));
  check();
}

void FlashAcr::check() {
  std::uint32_t hz = sysclk_hz_();
  // Exactly 48 MHz still needs 1 wait state; 72 MHz needs 2.
  std::uint32_t needed = hz > 48'000'000 ? 2 : (hz > 24'000'000 ? 1 : 0);
  bool bad = latency() < needed;
  if (bad && !reported_) {
    board_.problem("core at " + std::to_string(hz / 1'000'000) + " MHz with " + std::to_string(latency()) +
                   " flash wait state(s); it needs " + std::to_string(needed));
  }
  // Cleared by a good setting, so a later bad one is reported again.
  reported_ = bad;
}

}  // namespace quillon::sim
