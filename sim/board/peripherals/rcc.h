// Reset and clock control (0x40021000): oscillators with start-up times, the
// PLL, the system clock switch and bus prescalers, and the clock enables.
// Every frequency is derived from the registers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "core/board_config.h"  // HseSource
#include "core/peripheral.h"

namespace quillon::sim {

class Rcc : public Peripheral {
 public:
  static constexpr std::uint32_t kHsiHz = 8'000'000;
  static constexpr std::uint32_t kHseHz = 8'000'000;         // the board's crystal
  static constexpr Picoseconds kHseStartup = 2'000'000'000;  // 2 ms, a crystal
  static constexpr Picoseconds kHseBypassReady = 1'000'000;  // 1 us, an external clock
  static constexpr Picoseconds kPllLock = 200'000'000;       // 200 us
  static constexpr Picoseconds kHsiStartup = 2'000'000;      // 2 us

  // CR bits
  static constexpr std::uint32_t kHsiOn = 1U << 0, kHsiRdy = 1U << 1, kHseOn = 1U << 16, kHseRdy = 1U << 17,
                                 kHseByp = 1U << 18, kCssOn = 1U << 19, kPllOn = 1U << 24, kPllRdy = 1U << 25;
  // APB2ENR / APB1ENR bits used by the board
  static constexpr unsigned kAfioEn = 0, kIopaEn = 2;  // port n at bit 2 + n

  // `hse`: what drives OSC_IN. A crystal oscillates only with HSEBYP clear,
  // an external clock is taken only with HSEBYP set. `clocks_changed` runs
  // whenever SYSCLK, HCLK or a bus clock may have changed.
  Rcc(BoardPort& board, HseSource hse, std::function<void()> clocks_changed);

  std::uint32_t read(std::uint32_t offset, unsigned size) override;
  std::uint32_t peek(std::uint32_t offset, unsigned size) const override;
  void write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
  void advance_to(Picoseconds now) override;
  Picoseconds next_event() const override;

  std::uint32_t sysclk_hz() const;
  std::uint32_t hclk_hz() const;
  std::uint32_t pclk1_hz() const;
  std::uint32_t pclk2_hz() const;
  bool apb1_on(unsigned bit) const { return (apb1enr_ >> bit) & 1U; }
  // RCC_CSR's reset flags (bits 31..24); a system reset keeps them, adding its
  // own, until the firmware writes RMVF.
  static constexpr std::uint32_t kPinRstF = 1U << 26, kSftRstF = 1U << 28, kIwdgRstF = 1U << 29;
  std::uint32_t reset_flags() const { return csr_ & 0xFF00'0000; }
  void set_reset_flags(std::uint32_t flags) { csr_ = (csr_ & 0x00FF'FFFF) | (flags & 0xFF00'0000); }
  bool apb2_on(unsigned bit) const { return (apb2enr_ >> bit) & 1U; }

 private:
  enum Source : std::uint32_t { kHsi = 0, kHse = 1, kPll = 2 };
  std::uint32_t sws() const;  // the source in use
  std::uint32_t pll_input_hz() const;
  std::uint32_t pll_hz() const;
  Picoseconds pll_lock_time() const;
  bool source_ready(std::uint32_t source) const;
  bool hse_in_use() const;
  bool pll_in_use() const;
  bool hsi_in_use() const;
  std::uint32_t read_word(std::uint32_t offset);
  // The register at word offset `offset`, nullopt for one not implemented.
  std::optional<std::uint32_t> word_at(std::uint32_t offset) const;
  void write_cr(std::uint32_t value, Picoseconds now);
  void write_cfgr(std::uint32_t value);
  void settle();  // ready flags reached, pending clock switch
  void check_limits();

  // When the HSE is ready after HSEON rises at `now` with the current HSEBYP.
  Picoseconds hse_ready_time(Picoseconds now, bool bypass) const;

  BoardPort& board_;
  HseSource hse_;
  std::function<void()> clocks_changed_;
  std::uint32_t cr_ = 0x0000'0083;  // HSION, HSIRDY, HSITRIM = 16
  std::uint32_t cfgr_ = 0;
  std::uint32_t cir_ = 0;
  std::uint32_t apb2rstr_ = 0, apb1rstr_ = 0;
  std::uint32_t ahbenr_ = 0x14;  // SRAM and FLITF clocks on in sleep mode
  std::uint32_t apb2enr_ = 0, apb1enr_ = 0;
  std::uint32_t bdcr_ = 0;
  std::uint32_t csr_ = 0x0C00'0000;  // PINRSTF, PORRSTF
  Picoseconds hsi_ready_at_ = 0;
  Picoseconds hse_ready_at_ = kNever;
  Picoseconds pll_on_at_ = kNever;
  Picoseconds now_ = 0;
  std::uint32_t reported_tree_ = 0;  // SWS and prescalers last traced
};

}  // namespace quillon::sim
