// Per-address facts about the firmware's code: how many instructions a
// translated block holds (one cycle each) and which trap function an address
// belongs to.
#pragma once

#include <cstdint>
#include <vector>

#include "core/elf_image.h"
#include "core/memory_map.h"
#include "sim_types.h"

namespace quillon::sim {

enum class TrapKind : std::uint8_t { kNone, kErrorHandler, kFaultHandler, kDefaultHandler };

// The simulator's exit status for a firmware stopped in a trap of this kind.
constexpr ExitStatus exit_status(TrapKind kind) {
  switch (kind) {
    case TrapKind::kErrorHandler: return kExitErrorHandler;
    case TrapKind::kFaultHandler: return kExitFaultHandler;
    case TrapKind::kDefaultHandler: return kExitDefaultHandler;
    case TrapKind::kNone: break;
  }
  return kExitStopped;
}

class CodeMap {
 public:
  CodeMap(const Memory& memory, const ElfImage& image);

  struct Block {
    std::uint32_t instructions = 0;
    // Holds a CPS or MSR, which may change PRIMASK, FAULTMASK or BASEPRI.
    bool writes_masks = false;
  };
  // The block of `size` bytes at `address`.
  Block block(std::uint32_t address, std::uint32_t size) {
    std::uint32_t index = flash_index(address);
    if (index < entries_.size() && entries_[index].size == size) return entries_[index].block;
    return decode(address, size);
  }
  // The code was rewritten: every block is decoded again.
  void forget_blocks() { entries_.assign(entries_.size(), Entry{}); }
  // Flash no longer holds the image whose symbols named the trap functions.
  void forget_traps() { traps_.assign(traps_.size(), TrapKind::kNone); }
  TrapKind trap_kind(std::uint32_t address) const {
    std::uint32_t index = flash_index(address);
    return index < traps_.size() ? traps_[index] : TrapKind::kNone;
  }

 private:
  struct Entry {
    std::uint32_t size = 0;
    Block block;
  };
  static std::uint32_t flash_index(std::uint32_t address) {
    std::uint32_t offset = address >= kFlashBase ? address - kFlashBase : address;  // boot alias
    return offset / 2;
  }
  Block decode(std::uint32_t address, std::uint32_t size);

  const Memory& memory_;
  std::vector<Entry> entries_ = std::vector<Entry>(kFlashSize / 2);
  std::vector<TrapKind> traps_ = std::vector<TrapKind>(kFlashSize / 2, TrapKind::kNone);
};

}  // namespace quillon::sim
