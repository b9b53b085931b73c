// Read-modify-write helpers for memory-mapped registers. C++20 deprecates
// compound assignment on volatile objects, and spelling out the read and the
// write also shows that each is one bus access.
#pragma once

#include <stdint.h>

#include "stm32f103_regs.h"

inline void set_bits(reg32& reg, uint32_t mask) { reg = reg | mask; }
inline void clear_bits(reg32& reg, uint32_t mask) { reg = reg & ~mask; }
inline void modify_bits(reg32& reg, uint32_t clear, uint32_t set) { reg = (reg & ~clear) | set; }
