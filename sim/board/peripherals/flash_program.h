// The flash program/erase controller (FPEC, RM0008 section 3.3 and the flash
// programming manual PM0075) for the last 1 KiB page of flash, where the
// firmware keeps its settings. KEYR takes KEY1 then KEY2 to unlock CR (any
// other sequence locks the FPEC until the next reset); CR.LOCK locks it
// again. With CR.PG a half-word write to the page programs it (52.5 us): a
// half-word not erased (not 0xFFFF) takes only 0x0000, else PGERR; byte and
// word writes are refused. CR.PER with AR and STRT erases the page (20 ms).
// SR holds BSY, PGERR, WRPRTERR and EOP (cleared by writing 1). The core
// runs from flash, so it stalls while BSY: the operation's time passes at
// the access that starts it and BSY is never seen set. Every misuse is a
// reported problem.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/peripheral.h"

namespace quillon::sim {

class FlashProgram {
 public:
  static constexpr std::uint32_t kPageSize = 1024;
  static constexpr std::uint32_t kPageBase = 0x0801'FC00;  // the last page of 128 KiB
  static constexpr Picoseconds kProgramTime = 52'500'000;  // one half-word
  static constexpr Picoseconds kEraseTime = 20'000'000'000;
  static constexpr std::uint32_t kKey1 = 0x4567'0123, kKey2 = 0xCDEF'89AB;

  // `page`: the page's bytes in the board's flash image. `stall` lets the
  // core's time pass; `changed` is told after every erase and program.
  FlashProgram(BoardPort& board, std::uint8_t* page, std::function<void(Picoseconds)> stall,
               std::function<void()> changed);

  // FPEC registers, offsets from 0x40022000 (ACR at 0 is not here).
  std::uint32_t read_register(std::uint32_t offset, unsigned size) const;
  void write_register(std::uint32_t offset, unsigned size, std::uint32_t value);
  // The page itself, offsets from kPageBase.
  std::uint32_t read_page(std::uint32_t offset, unsigned size) const;
  void write_page(std::uint32_t offset, unsigned size, std::uint32_t value);

  bool locked() const { return (cr_ & kLock) != 0; }

 private:
  static constexpr std::uint32_t kPg = 1U << 0, kPer = 1U << 1, kMer = 1U << 2, kStrt = 1U << 6, kLock = 1U << 7;
  static constexpr std::uint32_t kBsy = 1U << 0, kPgErr = 1U << 2, kWrPrtErr = 1U << 4, kEop = 1U << 5;
  void write_cr(std::uint32_t value);
  void erase(std::uint32_t address);

  BoardPort& board_;
  std::uint8_t* page_;
  std::function<void(Picoseconds)> stall_;
  std::function<void()> changed_;
  std::uint32_t cr_ = kLock;
  std::uint32_t sr_ = 0;
  std::uint32_t ar_ = 0;
  unsigned keys_ = 0;     // 1 after KEY1
  bool lockout_ = false;  // a wrong key: locked until the next reset
};

}  // namespace quillon::sim
