// Independent watchdog (0x40003000, RM0008 section 19): a 12-bit down-counter
// on the LSI through a prescaler of 4..256. KR takes the keys: 0xCCCC starts
// it (and the LSI), 0xAAAA reloads it from RLR, 0x5555 opens PR and RLR to
// writes until the next other key. Once started only a reset stops it; at zero
// it resets the chip. Its counter stands still while the simulation does
// (a debugger holding the core), which is what DBGMCU_CR.DBG_IWDG_STOP asks of
// silicon; the board reports a halt without that bit.
#pragma once

#include <cstdint>

#include "core/peripheral.h"

namespace quillon::sim {

class Iwdg : public Peripheral {
 public:
  static constexpr std::uint32_t kBase = 0x4000'3000;
  static constexpr std::uint32_t kLsiMinHz = 30'000, kLsiMaxHz = 60'000, kLsiTypicalHz = 40'000;
  static constexpr std::uint16_t kKeyEnableAccess = 0x5555, kKeyReload = 0xAAAA, kKeyStart = 0xCCCC;

  Iwdg(BoardPort& board, std::uint32_t lsi_hz);

  std::uint32_t read(std::uint32_t offset, unsigned size) override { return peek(offset, size); }
  std::uint32_t peek(std::uint32_t offset, unsigned size) const override;
  void write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
  void advance_to(Picoseconds now) override;
  // When the counter reaches zero (the chip resets), or kNever while stopped.
  Picoseconds next_event() const override { return running_ ? expires_at_ : kNever; }

  bool running() const { return running_; }
  // A write that reloads the counter and nothing else: the reload key, a
  // word written to KR.
  static bool is_reload(std::uint32_t offset, unsigned size, std::uint32_t value);
  // A reload key written at `at` (already past): how a skipped refresh ends.
  void refreshed_at(Picoseconds at) {
    now_ = at;
    access_ = false;
    reload(at);
  }
  // The counter reached zero at or before `now`.
  bool expired(Picoseconds now) const { return running_ && now >= expires_at_; }
  std::uint32_t lsi_hz() const { return lsi_hz_; }
  // One count of the counter at the current prescaler.
  Picoseconds count_period() const;

 private:
  void reload(Picoseconds now);

  BoardPort& board_;
  std::uint32_t lsi_hz_;
  bool running_ = false;
  bool access_ = false;   // PR and RLR writable (after 0x5555)
  std::uint32_t pr_ = 0;  // prescaler /4 << PR
  std::uint32_t rlr_ = 0xFFF;
  Picoseconds reloaded_at_ = 0;
  Picoseconds expires_at_ = kNever;
  Picoseconds now_ = 0;
  Picoseconds traced_period_ = 0;
};

}  // namespace quillon::sim
