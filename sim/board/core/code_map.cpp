#include "core/code_map.h"

#include <algorithm>
#include <string>

namespace quillon::sim {
namespace {

TrapKind kind_of(const std::string& name) {
  if (name == "Error_Handler") return TrapKind::kErrorHandler;
  if (name == "HardFault_Handler" || name == "MemManage_Handler" || name == "BusFault_Handler" ||
      name == "UsageFault_Handler") {
    return TrapKind::kFaultHandler;
  }
  if (name == "Default_Handler") return TrapKind::kDefaultHandler;
  return TrapKind::kNone;
}

}  // namespace

CodeMap::CodeMap(const Memory& memory, const ElfImage& image) : memory_(memory) {
  for (const FunctionSymbol& f : image.functions()) {
    TrapKind kind = kind_of(f.name);
    if (kind == TrapKind::kNone || f.start - kFlashBase >= kFlashSize) continue;
    // A symbol's size comes from the file: clamp it to flash (no wrap, no endless walk).
    const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{f.start} + f.size, kFlashBase + kFlashSize);
    for (std::uint64_t a = f.start; a < end; a += 2) {
      std::uint32_t index = flash_index(static_cast<std::uint32_t>(a));
      if (index < traps_.size()) traps_[index] = kind;
    }
  }
}

CodeMap::Block CodeMap::decode(std::uint32_t address, std::uint32_t size) {
  const std::uint8_t* p = memory_.at(address, size);
  if (p == nullptr) return Block{size / 2, true};
  Block b;
  for (std::uint32_t at = 0; at < size; ++b.instructions) {
    std::uint16_t half = static_cast<std::uint16_t>(p[at] | p[at + 1] << 8);
    // CPSIE/CPSID (1011 0110 011x xxxx) and MSR (1111 0011 100x xxxx, then a second half).
    if ((half & 0xFFE0) == 0xB660 || (half & 0xFFE0) == 0xF380) b.writes_masks = true;
    // 0b11101, 0b11110 and 0b11111 in the top five bits start a 32-bit instruction.
    at += (half >> 11) >= 0x1D ? 4U : 2U;
  }
  std::uint32_t index = flash_index(address);
  if (index < entries_.size() && memory_.in_flash(address)) entries_[index] = Entry{size, b};
  return b;
}

}  // namespace quillon::sim
