// Loads an ARM ELF executable into flash and RAM and keeps its function symbols.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/memory_map.h"
#include "sim_types.h"  // SimError

namespace quillon::sim {

struct FunctionSymbol {
  std::uint32_t start = 0;  // Thumb bit cleared
  std::uint32_t size = 0;
  std::string name;
  bool weak = false;
};

class ElfImage {
 public:
  // Copies every loadable segment to its load (physical) address. Throws SimError.
  static ElfImage load(const std::string& path, Memory& memory);

  // The function containing `address`, or nullptr.
  const FunctionSymbol* function_at(std::uint32_t address) const;
  // "name+0x12" or "0x08001234" for reports.
  std::string describe(std::uint32_t address) const;

  const std::vector<FunctionSymbol>& functions() const { return functions_; }
  // Lowest address of the stack (the linker script's _sstack), if the image has one.
  std::optional<std::uint32_t> stack_bottom() const { return stack_bottom_; }
  // The RAM the image's segments occupy at run time, [first, second), if any.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> ram_span() const { return ram_span_; }

 private:
  std::optional<std::pair<std::uint32_t, std::uint32_t>> ram_span_;
  std::vector<FunctionSymbol> functions_;  // sorted by start
  std::optional<std::uint32_t> stack_bottom_;
};

}  // namespace quillon::sim
