#include "core/cpu.h"

#include <cstring>
#include <string>

#include "sim_types.h"  // SimError

namespace quillon::sim {
namespace {

void check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) throw SimError(std::string(what) + ": " + uc_strerror(err));
}

constexpr std::uint32_t kFrameAlign = 1U << 9;  // stacked xPSR bit: the frame was realigned
constexpr std::uint32_t kControlSpsel = 1U << 1;
constexpr std::uint32_t kNzcv = 0xF000'0000U;
constexpr int kFrameRegs[] = {UC_ARM_REG_R0, UC_ARM_REG_R1,  UC_ARM_REG_R2,
                              UC_ARM_REG_R3, UC_ARM_REG_R12, UC_ARM_REG_LR};

}  // namespace

Cpu::Cpu(Memory& memory, std::uint32_t ram_mapped_end) : memory_(memory) {
  check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc_), "uc_open");
  // THUMB|MCLASS would give a Cortex-M33; ask for the M3 explicitly.
  check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M3), "select Cortex-M3");
  check(uc_mem_map_ptr(uc_, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, memory_.flash.data()), "map flash");
  check(uc_mem_map_ptr(uc_, kFlashAlias, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, memory_.flash.data()),
        "map flash alias");
  check(uc_mem_map_ptr(uc_, kRamBase, ram_mapped_end - kRamBase, UC_PROT_ALL, memory_.ram.data()), "map RAM");
}

Cpu::~Cpu() {
  if (uc_ != nullptr) uc_close(uc_);
}

std::uint32_t Cpu::reg(int id) const {
  std::uint32_t v = 0;
  uc_reg_read(uc_, id, &v);
  return v;
}

void Cpu::set_reg(int id, std::uint32_t value) {
  uc_reg_write(uc_, id, &value);
  if (id == UC_ARM_REG_PRIMASK || id == UC_ARM_REG_FAULTMASK || id == UC_ARM_REG_BASEPRI ||
      id == UC_ARM_REG_BASEPRI_MAX) {
    forget_masks();
  }
}

void Cpu::refresh_mode() { set_reg(UC_ARM_REG_APSR_NZCV, reg(UC_ARM_REG_APSR_NZCV)); }

CoreMasks Cpu::read_masks() const {
  static constexpr int kIds[] = {UC_ARM_REG_PRIMASK, UC_ARM_REG_FAULTMASK, UC_ARM_REG_BASEPRI};
  std::uint32_t v[3] = {};
  read_batch(kIds, v);
  return CoreMasks{(v[0] & 1) != 0, (v[1] & 1) != 0, v[2] & 0xFF};
}

void Cpu::capture(State& state) const {
  static constexpr int kIds[kReadStateRegs] = {
      UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2,   UC_ARM_REG_R3,      UC_ARM_REG_R4,  UC_ARM_REG_R5,
      UC_ARM_REG_R6,  UC_ARM_REG_R7, UC_ARM_REG_R8,   UC_ARM_REG_R9,      UC_ARM_REG_R10, UC_ARM_REG_R11,
      UC_ARM_REG_R12, UC_ARM_REG_LR, UC_ARM_REG_XPSR, UC_ARM_REG_CONTROL, UC_ARM_REG_PSP, UC_ARM_REG_MSP};
  read_batch(kIds, state.data());
  const CoreMasks m = masks();
  state[kReadStateRegs] = m.primask;
  state[kReadStateRegs + 1] = m.faultmask;
  state[kReadStateRegs + 2] = m.basepri;
}

void Cpu::capture_loop_state(LoopState& state) const {
  static constexpr int kIds[kLoopStateRegs] = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2,   UC_ARM_REG_R3,
                                               UC_ARM_REG_R4,  UC_ARM_REG_R5, UC_ARM_REG_R6,   UC_ARM_REG_R7,
                                               UC_ARM_REG_R8,  UC_ARM_REG_R9, UC_ARM_REG_R10,  UC_ARM_REG_R11,
                                               UC_ARM_REG_R12, UC_ARM_REG_LR, UC_ARM_REG_XPSR, UC_ARM_REG_SP};
  read_batch(kIds, state.data());
}

bool Cpu::read_word(std::uint32_t address, std::uint32_t& value) const {
  // Frames and vectors are in flash or RAM, which the core maps from the host buffers.
  return (address & 3) == 0 && memory_.read32(address, value);
}

bool Cpu::write_word(std::uint32_t address, std::uint32_t value) {
  // Exception frames live in RAM; anything else is a stacking error.
  if ((address & 3) != 0 || address - kRamBase > kRamSize - 4) return false;
  std::memcpy(&memory_.ram[address - kRamBase], &value, 4);  // the host is little-endian, as the core
  return true;
}

std::uint32_t Cpu::reset() {
  std::uint32_t sp = 0, pc = 0;
  memory_.read32(kFlashAlias, sp);
  memory_.read32(kFlashAlias + 4, pc);
  set_reg(UC_ARM_REG_MSP, sp);
  set_reg(UC_ARM_REG_SP, sp);
  // The core only runs Thumb code; an even vector is the caller's to fault.
  set_reg(UC_ARM_REG_PC, pc | 1);
  return pc;
}

void Cpu::read_regs(RegList& list) const { uc_reg_read_batch(uc_, list.ids, list.values, list.count); }

void Cpu::write_regs(RegList& list) {
  // Exception entry and return write no mask register.
  uc_reg_write_batch(uc_, list.ids, list.values, list.count);
}

Cpu::EntryState Cpu::entry_state() const {
  // The registers go in and out in one batch each: an exception every
  // millisecond makes single accesses a large share of the run.
  EntryState s;
  RegList in;
  in.add(UC_ARM_REG_CONTROL, s.control).add(UC_ARM_REG_MSP, s.msp).add(UC_ARM_REG_PSP, s.psp);
  in.add(UC_ARM_REG_XPSR, s.xpsr);
  for (int i = 0; i < 6; ++i) in.add(kFrameRegs[i], s.frame[i]);
  read_regs(in);
  return s;
}

bool Cpu::enter_exception(int exc, std::uint32_t return_address, Scs& scs, const EntryState& state) {
  const std::uint32_t control = state.control, msp = state.msp, psp = state.psp, xpsr = state.xpsr;
  std::uint32_t words[8];
  for (int i = 0; i < 6; ++i) words[i] = state.frame[i];
  bool thread = scs.current() == 0;
  bool on_psp = thread && (control & kControlSpsel);
  std::uint32_t sp = on_psp ? psp : msp;
  // Frames are 8-byte aligned; the realignment is recorded in the stacked xPSR.
  std::uint32_t align = (sp & 4) ? kFrameAlign : 0;
  std::uint32_t frame = (sp - 32) & ~4U;
  words[6] = return_address & ~1U;
  words[7] = (xpsr & ~kFrameAlign) | align | (1U << 24);  // T bit
  for (int i = 0; i < 8; ++i) {
    if (!write_word(frame + 4 * static_cast<std::uint32_t>(i), words[i])) return false;
  }
  std::uint32_t vector = 0;
  if (!read_word(scs.vtor() + 4 * static_cast<std::uint32_t>(exc), vector)) return false;

  std::uint32_t new_control = control & ~kControlSpsel;  // handlers run on MSP
  std::uint32_t new_sp = on_psp ? msp : frame;
  std::uint32_t lr = thread ? (on_psp ? 0xFFFF'FFFDU : 0xFFFF'FFF9U) : 0xFFFF'FFF1U;
  // IPSR = exception number, ITSTATE cleared, flags kept.
  std::uint32_t new_xpsr = (xpsr & 0xF800'0000U) | (1U << 24) | static_cast<std::uint32_t>(exc);
  std::uint32_t nzcv = new_xpsr & kNzcv;  // written back after xPSR: see refresh_mode()
  std::uint32_t pc = vector | 1;          // an even vector is the caller's to fault
  RegList out;
  if (on_psp) {
    out.add(UC_ARM_REG_PSP, frame).add(UC_ARM_REG_CONTROL, new_control);
  } else {
    out.add(UC_ARM_REG_MSP, frame);
  }
  out.add(UC_ARM_REG_SP, new_sp).add(UC_ARM_REG_LR, lr).add(UC_ARM_REG_XPSR, new_xpsr);
  out.add(UC_ARM_REG_APSR_NZCV, nzcv).add(UC_ARM_REG_PC, pc);
  write_regs(out);
  scs.activate(exc);
  entered_vector_ = vector;
  return true;
}

bool Cpu::exception_return(std::uint32_t exc_return, Scs& scs) {
  std::uint32_t kind = exc_return & 0xF;
  if ((exc_return | 0xF) != 0xFFFF'FFFF || (kind != 0x1 && kind != 0x9 && kind != 0xD)) return false;
  bool to_thread = kind != 0x1;
  bool to_psp = kind == 0xD;
  std::uint32_t control = 0, msp = 0, psp = 0;
  {
    RegList in;
    in.add(UC_ARM_REG_CONTROL, control).add(UC_ARM_REG_MSP, msp).add(UC_ARM_REG_PSP, psp);
    read_regs(in);
  }
  std::uint32_t sp = to_psp ? psp : msp;
  std::uint32_t words[8];
  for (int i = 0; i < 8; ++i) {
    if (!read_word(sp + 4 * static_cast<std::uint32_t>(i), words[i])) return false;
  }
  std::uint32_t xpsr = words[7];
  int ipsr = static_cast<int>(xpsr & 0x1FF);
  if (to_thread != (ipsr == 0)) return false;  // INVPC: EXC_RETURN and the stacked IPSR disagree
  if (ipsr >= kExceptionCount) return false;   // no such exception on this part: INVPC too
  scs.deactivate(scs.current(), ipsr);
  sp += 32 + ((xpsr & kFrameAlign) ? 4 : 0);
  std::uint32_t new_control = control | kControlSpsel;
  std::uint32_t new_xpsr = xpsr & ~kFrameAlign;
  std::uint32_t nzcv = new_xpsr & kNzcv;
  std::uint32_t pc = words[6] | 1;
  RegList out;
  for (int i = 0; i < 6; ++i) out.add(kFrameRegs[i], words[i]);
  if (to_psp) {
    out.add(UC_ARM_REG_PSP, sp).add(UC_ARM_REG_CONTROL, new_control);
  } else {
    out.add(UC_ARM_REG_MSP, sp).add(UC_ARM_REG_SP, sp);
  }
  out.add(UC_ARM_REG_XPSR, new_xpsr).add(UC_ARM_REG_APSR_NZCV, nzcv).add(UC_ARM_REG_PC, pc);
  write_regs(out);
  return true;
}

}  // namespace quillon::sim
