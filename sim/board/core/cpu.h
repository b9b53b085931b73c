// The Cortex-M3 core: Unicorn in Thumb mode with the M3 model, flash, its boot
// alias and RAM mapped from host buffers. Exception entry and return are done
// here by the host, since the core has no NVIC of its own.
#pragma once

#include <unicorn/unicorn.h>

#include <array>
#include <cstdint>

#include "core/memory_map.h"
#include "core/scs.h"

namespace quillon::sim {

class Cpu {
 public:
  // Registers compared by the fast-forward fixed-point test, taken at a loop
  // head: PC is the head itself and SP is MSP or PSP, so neither is read; the
  // masks come last, from the cache.
  static constexpr std::size_t kReadStateRegs = 18;
  static constexpr std::size_t kStateRegs = kReadStateRegs + 3;
  using State = std::array<std::uint32_t, kStateRegs>;
  // The part of it an iteration of a loop can change when it neither takes an
  // exception nor runs MSR or CPS (which alone write CONTROL, the other stack
  // pointer and the masks): r0-r12, LR, xPSR and the active SP.
  static constexpr std::size_t kLoopStateRegs = 16;
  using LoopState = std::array<std::uint32_t, kLoopStateRegs>;

  // RAM from its base up to `ram_mapped_end` is the core's own memory; the
  // rest, if any, is left for the board to map (throws SimError).
  Cpu(Memory& memory, std::uint32_t ram_mapped_end);
  ~Cpu();
  Cpu(const Cpu&) = delete;
  Cpu& operator=(const Cpu&) = delete;

  void capture_loop_state(LoopState& state) const;
  // Reads the registers `ids` into `out` in one call.
  template <std::size_t N>
  void read_batch(const int (&ids)[N], std::uint32_t* out) const {
    int id_copy[N];
    void* ptrs[N];
    for (std::size_t i = 0; i < N; ++i) {
      id_copy[i] = ids[i];
      ptrs[i] = &out[i];
    }
    uc_reg_read_batch(uc_, id_copy, ptrs, static_cast<int>(N));
  }

  uc_engine* uc() const { return uc_; }
  std::uint32_t reg(int id) const;
  void set_reg(int id, std::uint32_t value);
  // xPSR, CONTROL, MSP, PSP and the masks, as a debugger writes them.
  void set_system_reg(int id, std::uint32_t value) {
    set_reg(id, value);
    refresh_mode();
  }
  std::uint32_t pc() const { return reg(UC_ARM_REG_PC); }
  // PRIMASK, FAULTMASK and BASEPRI. Read from the core once and kept until
  // forget_masks() or a register write here: only CPS and MSR change them,
  // and the board forgets them after every block that holds one.
  CoreMasks masks() const {
    if (!masks_known_) {
      masks_ = read_masks();
      masks_known_ = true;
    }
    return masks_;
  }
  void forget_masks() { masks_known_ = false; }
  // ITSTATE is non-zero: the core sits inside an IT block.
  bool in_it_block() const { return it_active(reg(UC_ARM_REG_XPSR)); }
  // ITSTATE (xPSR bits 26:25 and 15:10) of `xpsr` is non-zero.
  static bool it_active(std::uint32_t xpsr) { return ((xpsr >> 25) & 3) != 0 || ((xpsr >> 10) & 0x3F) != 0; }
  void capture(State& state) const;

  // MSP from word 0 of the vector table, PC from word 1. Returns word 1 as it
  // is: with bit 0 clear the core cannot run it (the caller faults).
  std::uint32_t reset();
  // The vector the last exception entry took, as the table holds it.
  std::uint32_t entered_vector() const { return entered_vector_; }
  // What exception entry reads from the core, in one batch.
  struct EntryState {
    std::uint32_t control = 0, msp = 0, psp = 0, xpsr = 0;
    std::uint32_t frame[6] = {};  // R0-R3, R12, LR
    bool in_it_block() const { return it_active(xpsr); }
    // The stack in use: PSP in thread mode with CONTROL.SPSEL set, else MSP.
    std::uint32_t sp(bool thread) const { return thread && (control & 2U) ? psp : msp; }
  };
  EntryState entry_state() const;
  // Stacks the frame of the interrupted context and enters the handler of
  // `exc`; the frame returns to `return_address`. False if stacking failed.
  bool enter_exception(int exc, std::uint32_t return_address, Scs& scs, const EntryState& state);
  // Unstacks after a branch to EXC_RETURN. False on an invalid EXC_RETURN or
  // an unstacking failure (the caller raises the fault).
  bool exception_return(std::uint32_t exc_return, Scs& scs);

 private:
  // Registers to read or write in one call.
  struct RegList {
    static constexpr int kMax = 16;
    int ids[kMax];
    void* values[kMax];
    int count = 0;
    RegList& add(int id, std::uint32_t& value) {
      ids[count] = id;
      values[count] = &value;
      ++count;
      return *this;
    }
  };
  CoreMasks read_masks() const;
  void read_regs(RegList& list) const;
  void write_regs(RegList& list);
  // Writing IPSR/xPSR/CONTROL does not refresh the core's cached mode flags;
  // writing APSR back does.
  void refresh_mode();
  bool read_word(std::uint32_t address, std::uint32_t& value) const;
  bool write_word(std::uint32_t address, std::uint32_t value);

  Memory& memory_;
  uc_engine* uc_ = nullptr;
  std::uint32_t entered_vector_ = 1;
  mutable CoreMasks masks_{};
  mutable bool masks_known_ = false;
};

}  // namespace quillon::sim
