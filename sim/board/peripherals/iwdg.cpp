#include "peripherals/iwdg.h"

#include <cstdio>
#include <string>

#include "core/register_access.h"

namespace quillon::sim {
namespace {

constexpr std::uint32_t kKr = 0x0, kPr = 0x4, kRlr = 0x8, kSr = 0xC;
constexpr std::uint32_t kPrBits = 0x7, kRlrBits = 0xFFF;

}  // namespace

Iwdg::Iwdg(BoardPort& board, std::uint32_t lsi_hz) : board_(board), lsi_hz_(lsi_hz) {}

Picoseconds Iwdg::count_period() const {
  // At 40 kHz, PR 0 gives 4 / 40000 s = 100 us per count and PR 6 gives 6.4 ms.
  const std::uint64_t divider = std::uint64_t{4} << (pr_ > 6 ? 6 : pr_);  // 110 and 111 both /256
  return divider * kPsPerSecond / lsi_hz_;
}

void Iwdg::reload(Picoseconds now) {
  reloaded_at_ = now;
  // The chip resets when the counter would pass from 0: RLR + 1 counts.
  const std::uint64_t divider = std::uint64_t{4} << (pr_ > 6 ? 6 : pr_);
  // Multiplying before the division keeps rounding to the last step. The largest product, 4096 *
  // 256 * 10^12, is about 1.05 * 10^18 and fits in 64 bits. RLR 0xFFF with PR 0 at 40 kHz gives
  // 4096 * 4 / 40000 = 0.4096 s.
  const Picoseconds period = (static_cast<Picoseconds>(rlr_) + 1) * divider * kPsPerSecond / lsi_hz_;
  expires_at_ = now + period;
  // Firmware refreshes often, so the line is traced only when the period differs from the last one
  // traced.
  if (period != traced_period_) {
    traced_period_ = period;
    char line[96];
    std::snprintf(line, sizeof line, "iwdg: /%u, reload %u: resets %.3f s after each refresh",
                  4U << (pr_ > 6 ? 6 : pr_), rlr_, static_cast<double>(period) / 1e12);
    board_.trace(line);
  }
}

void Iwdg::advance_to(Picoseconds now) { now_ = now; }

std::uint32_t Iwdg::peek(std::uint32_t offset, unsigned size) const {
  switch (offset & ~3U) {
    case kPr: return extract(pr_, offset, size);
    case kRlr: return extract(rlr_, offset, size);
    default: return 0;  // KR is write-only; SR's PVU and RVU: an update reaches the LSI domain at once here
  }
}

bool Iwdg::is_reload(std::uint32_t offset, unsigned size, std::uint32_t value) {
  return offset == kKr && size == 4 && static_cast<std::uint16_t>(value) == kKeyReload;
}

void Iwdg::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
  // Takes the board's current time, since the last advance_to() may lie behind it and the deadline
  // would come too early.
  now_ = board_.now();
  const std::uint32_t word = offset & ~3U;
  if (size != 4 && word != kKr) board_.problem("IWDG: " + std::to_string(size) + "-byte write to a register");
  switch (word) {
    case kKr: {
      const auto key = static_cast<std::uint16_t>(value);
      // Every KR write but 0x5555 closes PR and RLR again, even one that is not a key, so both
      // must be set before the next reload.
      access_ = key == kKeyEnableAccess;
      if (key == kKeyStart) {
        if (!running_) board_.trace("iwdg: started, LSI " + std::to_string(lsi_hz_) + " Hz");
        running_ = true;
        // The start key also refreshes a counter that is already running.
        reload(now_);
      } else if (key == kKeyReload) {
        if (!running_) board_.problem("IWDG: reload key 0xAAAA before the watchdog was started (0xCCCC)");
        if (running_) reload(now_);
      } else if (key != kKeyEnableAccess) {
        char line[80];
        std::snprintf(line, sizeof line, "IWDG: KR written with 0x%04X, not a key (0x5555, 0xAAAA, 0xCCCC)", key);
        board_.problem(line);
      }
      break;
    }
    case kPr:
    case kRlr:
      if (!access_) {
        board_.problem(std::string("IWDG: ") + (word == kPr ? "PR" : "RLR") +
                       " written without the key 0x5555 in KR first (ignored)");
        break;
      }
      if (word == kPr) {
        pr_ = value & kPrBits;
      } else {
        rlr_ = value & kRlrBits;
      }
      break;
    default: board_.problem("IWDG: write to SR or a reserved offset"); break;
  }
}

}  // namespace quillon::sim
