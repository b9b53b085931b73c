/*
 * Plays the flash controller for one page: register writes build up the state in cr_, and page
 * writes or an erase then act on page_ under it. Firmware must write the two keys to KEYR, then
 * set PG before half-word writes, or set PER and AR before STRT for an erase. A successful
 * operation stalls the core first, then changes the bytes, sets EOP and calls changed_, all within
 * the one access.
 */
#include "peripherals/flash_program.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "core/register_access.h"

namespace quillon::sim {
namespace {

constexpr std::uint32_t kKeyr = 0x04, kSr = 0x0C, kCr = 0x10, kAr = 0x14;

}  // namespace

FlashProgram::FlashProgram(BoardPort& board, std::uint8_t* page, std::function<void(Picoseconds)> stall,
                           std::function<void()> changed)
    : board_(board), page_(page), stall_(std::move(stall)), changed_(std::move(changed)) {}

std::uint32_t FlashProgram::read_register(std::uint32_t offset, unsigned size) const {
  switch (offset & ~3U) {
    case kSr: return extract(sr_, offset, size);
    case kCr: return extract(cr_, offset, size);
    default: return 0;  // KEYR, OPTKEYR and AR are write-only
  }
}

void FlashProgram::write_register(std::uint32_t offset, unsigned size, std::uint32_t value) {
  const std::uint32_t word = offset & ~3U;
  if (size != 4 && word != kSr && word != kCr) board_.problem("FPEC: a key or address written in part");
  switch (word) {
    case kKeyr:
      if (lockout_) {
        board_.problem("FPEC: key written after a wrong one: locked until the next reset");
      } else if (keys_ == 0 && value == kKey1) {
        keys_ = 1;
      } else if (keys_ == 1 && value == kKey2) {
        keys_ = 0;
        cr_ &= ~kLock;
        board_.trace("flash: FPEC unlocked");
      } else {
        // KEY1 sent twice also ends here, as keys_ is then 1 and only KEY2 fits.
        lockout_ = true;
        board_.problem("FPEC: wrong key sequence (KEY1 0x45670123, then KEY2 0xCDEF89AB): locked until the next reset");
      }
      break;
    case kSr: {
      // Merged into 0, not into sr_, so a byte write cannot clear flags in the bytes it leaves
      // out.
      const std::uint32_t ones = merge(0, offset, size, value);
      sr_ &= ~(ones & (kPgErr | kWrPrtErr | kEop));  // cleared by writing 1
      break;
    }
    case kCr: write_cr(merge(cr_, offset, size, value)); break;
    case kAr: ar_ = value; break;
    default: board_.problem("FPEC: write to the option byte registers (not modelled)"); break;
  }
}

void FlashProgram::write_cr(std::uint32_t value) {
  if (locked()) {
    // While locked, cr_ holds LOCK alone, so a write of 0 or of LOCK passes without a report.
    if ((value & ~kLock) != (cr_ & ~kLock)) board_.problem("FPEC: CR written while locked (ignored)");
    return;
  }
  if (value & kLock) {
    cr_ = kLock;
    keys_ = 0;
    board_.trace("flash: FPEC locked");
    return;
  }
  if ((value & kPg) && (value & (kPer | kMer))) board_.problem("FPEC: PG set together with PER or MER");
  if (value & kMer) board_.problem("FPEC: mass erase (MER) is not modelled: it would erase the running firmware");
  cr_ = value & (kPg | kPer | kMer | 0x1670);  // PG, PER, MER, OPTPG, OPTER, OPTWRE, ERRIE, EOPIE
  if ((value & kStrt) && (value & kPer)) erase(ar_);
}

void FlashProgram::erase(std::uint32_t address) {
  // An address below the page wraps to a large offset and is refused too. Any address inside will
  // do: 0x0801FE00 gives 0x200 and erases the whole page.
  if (address - kPageBase >= kPageSize) {
    char line[112];
    std::snprintf(line, sizeof line, "FPEC: page erase at 0x%08X: only the last page (0x%08X) is modelled", address,
                  kPageBase);
    board_.problem(line);
    return;
  }
  stall_(kEraseTime);
  std::memset(page_, 0xFF, kPageSize);
  sr_ |= kEop;
  board_.trace("flash: page 0x0801FC00 erased");
  changed_();
}

std::uint32_t FlashProgram::read_page(std::uint32_t offset, unsigned size) const {
  std::uint32_t v = 0;
  // A read past the end gives 0: offset 1022 with size 4 makes 1026.
  if (offset + size <= kPageSize) std::memcpy(&v, page_ + offset, size);  // little-endian host, as the core
  return v;
}

void FlashProgram::write_page(std::uint32_t offset, unsigned size, std::uint32_t value) {
  // PG also stands for the lock: write_cr() sets it only when unlocked, and locking clears it.
  if (!(cr_ & kPg)) {
    board_.problem("FPEC: write to flash without CR.PG (ignored)");
    return;
  }
  if (size != 2 || (offset & 1U)) {
    board_.problem("FPEC: flash programmed with a " + std::to_string(size) + "-byte write: half-words only (ignored)");
    sr_ |= kPgErr;
    return;
  }
  std::uint16_t old = 0;
  std::memcpy(&old, page_ + offset, 2);
  const auto half = static_cast<std::uint16_t>(value);
  stall_(kProgramTime);
  // Over 0x1234, 0x0000 is accepted but 0x1200 is refused, though it would only clear bits.
  if (old != 0xFFFF && half != 0) {
    char line[112];
    std::snprintf(line, sizeof line, "FPEC: half-word at 0x%08X programmed while not erased (0x%04X): PGERR",
                  kPageBase + offset, old);
    board_.problem(line);
    sr_ |= kPgErr;
    return;
  }
  // A plain copy matches ANDing into the old bits, since old is 0xFFFF or half is 0.
  std::memcpy(page_ + offset, &half, 2);
  sr_ |= kEop;
  changed_();
}

}  // namespace quillon::sim
