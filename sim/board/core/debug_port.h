// What a debug probe reaches on the board beyond the core's registers and
// the flash and RAM buffers: the peripheral registers, the chip's reset and
// the code it reprograms.
#pragma once

#include <cstdint>
#include <optional>

namespace quillon::sim {

class DebugPort {
 public:
  virtual ~DebugPort() = default;
  // A register of a modelled peripheral or of the System Control Space
  // (`size` 1, 2 or 4 bytes, aligned), read without the side effects a read
  // by the core has: no flag clears. nullopt where nothing is modelled.
  virtual std::optional<std::uint32_t> debug_read(std::uint32_t address, unsigned size) = 0;
  // A write that reaches the register as the core's would; false where
  // nothing is modelled.
  virtual bool debug_write(std::uint32_t address, unsigned size, std::uint32_t value) = 0;
  // System reset of the core and the peripherals, as AIRCR.SYSRESETREQ does:
  // SP and PC come from the vector table again; the core stays halted.
  virtual void debug_reset() = 0;
  // Flash bytes in [address, address + size) were rewritten: code translated
  // from them is dropped.
  virtual void code_changed(std::uint32_t address, std::uint32_t size) = 0;
};

}  // namespace quillon::sim
