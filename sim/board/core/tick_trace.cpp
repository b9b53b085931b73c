#include "core/tick_trace.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

namespace quillon::sim {
namespace {

constexpr std::int32_t kMaxStep = 1 << 20;  // larger steps are no counter's
constexpr std::uint32_t kFrameBytes = 32;
constexpr unsigned kFrameRegs[6] = {0, 1, 2, 3, 12, TickTrace::kLr};

// The 12-bit modified immediate of Thumb-2 data-processing instructions.
std::uint32_t expand_imm(std::uint32_t imm12) {
  const std::uint32_t imm8 = imm12 & 0xFFU;
  if ((imm12 >> 10) == 0) {
    switch ((imm12 >> 8) & 3U) {
      case 0: return imm8;
      case 1: return imm8 << 16 | imm8;
      case 2: return imm8 << 24 | imm8 << 8;
      default: return imm8 * 0x0101'0101U;
    }
  }
  const std::uint32_t unrotated = 0x80U | (imm12 & 0x7FU), rotation = imm12 >> 7;
  return unrotated >> rotation | unrotated << (32 - rotation);
}

std::uint16_t half_at(const Memory& m, std::uint32_t address) {
  const std::uint8_t* p = m.at(address, 2);
  return p == nullptr ? 0 : static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

}  // namespace

void TickTrace::start(const Steps& regs, const std::vector<Word>& words) {
  ok_ = true;
  steps_ = regs;
  words_ = words;
  device_stores_.clear();
  flags_ = Flags::kBefore;
  bound_ = kUnbounded;
  depth_ = 0;
}

std::vector<TickTrace::Word> TickTrace::word_steps() const {
  std::vector<Word> w = words_;
  std::sort(w.begin(), w.end(), [](const Word& a, const Word& b) { return a.address < b.address; });
  return w;
}

void TickTrace::block(std::uint32_t address, std::uint32_t size, const Regs& regs) {
  if (!ok_) return;
  Value r[kRegs];
  for (unsigned i = 0; i < kRegs; ++i) r[i] = Value{regs[i], true, steps_[i]};
  if (r[kSp].step != 0) ok_ = false;
  store_buffer_.clear();
  std::uint32_t pc = address;
  bool last = false;
  while (ok_ && !last && pc < address + size) {
    const std::uint32_t length = (half_at(memory_, pc) & 0xF800) >= 0xE800 ? 4 : 2;
    if (!step(pc, r, last)) ok_ = false;
    pc += length;
  }
  for (unsigned i = 0; i < kRegs; ++i) steps_[i] = r[i].step;
}

void TickTrace::exception_entered(std::uint32_t frame) {
  if (!ok_ || ++depth_ != 1) {
    ok_ = false;
    return;
  }
  frame_ = frame;
  frame_flags_ = flags_;
  // The host writes all eight words (R0-R3, R12, LR, return address, xPSR).
  std::erase_if(words_, [frame](const Word& w) { return w.address - frame < kFrameBytes; });
  for (unsigned i = 0; i < 6; ++i) {
    frame_steps_[i] = steps_[kFrameRegs[i]];
    if (frame_steps_[i] != 0) words_.push_back(Word{frame + 4 * i, frame_steps_[i]});
  }
  steps_[kLr] = 0;  // EXC_RETURN
}

void TickTrace::exception_returned() {
  if (!ok_ || depth_ != 1) {
    ok_ = false;
    return;
  }
  depth_ = 0;
  for (unsigned i = 0; i < 6; ++i) steps_[kFrameRegs[i]] = frame_steps_[i];
  flags_ = frame_flags_;  // the frame's words stay in RAM below the stack, as they moved
}

bool TickTrace::load(std::uint32_t address, Value& out) const {
  if ((address & 3) != 0) return false;
  for (const auto& [at, value] : store_buffer_) {
    if (at == address) {
      out = value;
      return true;
    }
  }
  std::uint32_t v = 0;
  if (!memory_.read32(address, v)) return false;  // a device: no trace
  out = Value{v, true, 0};
  for (const Word& w : words_) {
    if (w.address == address) out.step = w.step;
  }
  return true;
}

bool TickTrace::store(std::uint32_t address, const Value& value) {
  if ((address & 3) != 0) return false;
  if (address - kRamBase >= kRamSize) {
    // A device register: the board says which such stores a skip can repeat.
    if (!value.known || value.step != 0) return false;
    device_stores_.emplace_back(address, value.v);
    return true;
  }
  if (depth_ == 1 && address - frame_ < kFrameBytes) return false;  // a handler rewriting its frame
  store_buffer_.emplace_back(address, value);
  std::erase_if(words_, [address](const Word& w) { return w.address == address; });
  if (value.step != 0) words_.push_back(Word{address, value.step});
  return true;
}

void TickTrace::bound_by(std::uint32_t value, std::int32_t step) {
  if (step == 0) return;
  // The flags of an operation on a moving value stay as they are until the
  // value reaches or passes 0 or 0x80000000 (where unsigned and signed
  // order wrap); a result passing either is where its N, Z, C or V turns.
  const std::uint32_t magnitude = static_cast<std::uint32_t>(std::abs(step));
  for (std::uint32_t target : {0U, 0x8000'0000U}) {
    const std::uint32_t distance = step > 0 ? target - value : value - target;
    const std::uint64_t reach = distance == 0 ? 1 : (std::uint64_t{distance} + magnitude - 1) / magnitude;
    bound_ = std::min(bound_, reach);
  }
}

void TickTrace::flags_from(const Value& a, const Value& b, const Value& result) {
  flags_ = Flags::kSet;
  if (a.step == 0 && b.step == 0) return;
  if (!a.known || !b.known || std::abs(result.step) > kMaxStep) {
    ok_ = false;
    return;
  }
  bound_by(a.v, a.step);
  bound_by(b.v, b.step);
  bound_by(result.v, result.step);
}

bool TickTrace::push(std::uint32_t list, Value (&r)[kRegs]) {
  // The lowest register goes to the lowest address; list bit 14 is LR.
  if ((list & ~0x5FFFU) != 0 || r[kSp].step != 0 || !r[kSp].known) return false;
  const auto count = static_cast<std::uint32_t>(std::popcount(list));
  std::uint32_t at = r[kSp].v - 4 * count;
  r[kSp].v = at;
  for (unsigned i = 0; i < 15; ++i) {
    if ((list & (1U << i)) == 0) continue;
    if (!store(at, r[i])) return false;
    at += 4;
  }
  return true;
}

bool TickTrace::pop(std::uint32_t list, Value (&r)[kRegs]) {
  // List bit 15 is PC: a return to an address that does not move.
  if ((list & 0x6000U) != 0 || r[kSp].step != 0 || !r[kSp].known) return false;
  std::uint32_t at = r[kSp].v;
  for (unsigned i = 0; i < 16; ++i) {
    if ((list & (1U << i)) == 0) continue;
    Value v;
    if (!load(at, v)) return false;
    if (i == 15) {
      if (!v.known || v.step != 0) return false;
    } else {
      r[i] = v;
    }
    at += 4;
  }
  r[kSp].v = at;
  return true;
}

bool TickTrace::step(std::uint32_t pc, Value (&r)[kRegs], bool& last) {
  const std::uint32_t h = half_at(memory_, pc);
  const auto lo = [h](unsigned shift) { return (h >> shift) & 7U; };
  const auto fixed = [](const Value& v) { return v.known && v.step == 0; };
  const auto add = [](const Value& a, const Value& b) { return Value{a.v + b.v, a.known && b.known, a.step + b.step}; };
  const auto sub = [](const Value& a, const Value& b) { return Value{a.v - b.v, a.known && b.known, a.step - b.step}; };
  const Value imm8{h & 0xFFU, true, 0};
  const Value imm3{(h >> 6) & 7U, true, 0};

  if ((h & 0xF800) == 0x4800) {  // LDR Rt, [PC, #imm8*4]
    return load(((pc + 4) & ~3U) + (h & 0xFFU) * 4, r[lo(8)]);
  }
  if ((h & 0xF000) == 0x6000) {  // LDR/STR Rt, [Rn, #imm5*4]
    const Value& base = r[lo(3)];
    if (!fixed(base)) return false;
    const std::uint32_t address = base.v + ((h >> 6) & 31U) * 4;
    return (h & 0x0800) ? load(address, r[lo(0)]) : store(address, r[lo(0)]);
  }
  if ((h & 0xF000) == 0x9000) {  // LDR/STR Rt, [SP, #imm8*4]
    if (!fixed(r[kSp])) return false;
    const std::uint32_t address = r[kSp].v + (h & 0xFFU) * 4;
    return (h & 0x0800) ? load(address, r[lo(8)]) : store(address, r[lo(8)]);
  }
  if ((h & 0xF800) == 0x7800) {  // LDRB Rt, [Rn, #imm5]: from a word that does not move
    const Value& base = r[lo(3)];
    if (!fixed(base)) return false;
    const std::uint32_t address = base.v + ((h >> 6) & 31U);
    Value word;
    if (!load(address & ~3U, word) || !fixed(word)) return false;
    r[lo(0)] = Value{(word.v >> (8 * (address & 3U))) & 0xFFU, true, 0};
    return true;
  }
  if ((h & 0xFF00) == 0xB000) {  // ADD/SUB SP, SP, #imm7*4
    if (!fixed(r[kSp])) return false;
    const std::uint32_t offset = (h & 0x7FU) * 4;
    r[kSp].v = (h & 0x80U) ? r[kSp].v - offset : r[kSp].v + offset;
    return true;
  }
  if ((h & 0xFE00) == 0xB400) {  // PUSH {registers[, LR]}
    return push((h & 0xFFU) | ((h & 0x100U) ? 1U << kLr : 0U), r);
  }
  if ((h & 0xFE00) == 0xBC00) {  // POP {registers[, PC]}
    last = (h & 0x100U) != 0;
    return pop((h & 0xFFU) | (last ? 1U << 15 : 0U), r);
  }
  if ((h & 0xF500) == 0xB100) {  // CBZ/CBNZ Rn: on a value that does not move
    last = true;
    return fixed(r[lo(0)]);
  }
  if ((h & 0xF000) == 0x3000) {  // ADDS/SUBS Rdn, #imm8
    Value& d = r[lo(8)];
    const Value a = d;
    d = (h & 0x0800) ? sub(a, imm8) : add(a, imm8);
    flags_from(a, imm8, d);
    return ok_;
  }
  if ((h & 0xF800) == 0x1800) {  // ADDS/SUBS Rd, Rn, Rm or #imm3
    const Value a = r[lo(3)];
    const Value b = (h & 0x0400) ? imm3 : r[lo(6)];
    Value& d = r[lo(0)];
    d = (h & 0x0200) ? sub(a, b) : add(a, b);
    flags_from(a, b, d);
    return ok_;
  }
  if ((h & 0xF800) == 0x2800) {  // CMP Rn, #imm8
    flags_from(r[lo(8)], imm8, sub(r[lo(8)], imm8));
    return ok_;
  }
  if ((h & 0xFFC0) == 0x4280) {  // CMP Rn, Rm
    flags_from(r[lo(0)], r[lo(3)], sub(r[lo(0)], r[lo(3)]));
    return ok_;
  }
  if ((h & 0xFF00) == 0x4500 || (h & 0xFF00) == 0x4600) {  // CMP or MOV with high registers
    const unsigned n = (h & 7U) | ((h >> 4) & 8U), m = (h >> 3) & 15U;
    if (n == 15 || m == 15) return false;
    if ((h & 0xFF00) == 0x4500) {
      flags_from(r[n], r[m], sub(r[n], r[m]));
      return ok_;
    }
    r[n] = r[m];
    return n != kSp || fixed(r[n]);
  }
  if ((h & 0xF800) == 0x2000) {  // MOVS Rd, #imm8: N and Z only, C and V stay
    r[lo(8)] = imm8;
    return true;
  }
  if ((h & 0xF000) == 0xD000) {  // B<cond>: on flags this iteration set
    last = true;
    return ((h >> 8) & 0xFU) < 0xE && flags_ == Flags::kSet;
  }
  if ((h & 0xF800) == 0xE000) {  // B
    last = true;
    return true;
  }
  if ((h & 0xFF87) == 0x4700) {  // BX Rm
    last = true;
    return fixed(r[(h >> 3) & 15U]);
  }
  if (h == 0xB672 || h == 0xB662 || h == 0xBF00) return true;  // CPSID i, CPSIE i, NOP
  if (h == 0xBF30) {                                           // WFI: the iteration's end
    last = true;
    return true;
  }
  const std::uint32_t h2 = half_at(memory_, pc + 2);
  const unsigned rd2 = (h2 >> 8) & 15U;  // Rd of the 32-bit data-processing forms
  const std::uint32_t imm_i3_8 = ((h >> 10) & 1U) << 11 | ((h2 >> 12) & 7U) << 8 | (h2 & 0xFFU);
  if ((h & 0xFBEF) == 0xF04F && (h2 & 0x8000) == 0) {  // MOV(S).W Rd, #const: C, if set, from the constant
    if (rd2 > 12) return false;
    r[rd2] = Value{expand_imm(imm_i3_8), true, 0};
    return true;
  }
  if ((h & 0xFBF0) == 0xF240 && (h2 & 0x8000) == 0) {  // MOVW Rd, #imm16
    if (rd2 > 12) return false;
    r[rd2] = Value{(h & 0xFU) << 12 | imm_i3_8, true, 0};
    return true;
  }
  const unsigned rt2 = (h2 >> 12) & 15U;
  if ((h & 0xFF7F) == 0xF85F) {  // LDR.W Rt, [PC, #+/-imm12]
    if (rt2 > 12) return false;
    const std::uint32_t base = (pc + 4) & ~3U, offset = h2 & 0xFFFU;
    return load((h & 0x80U) ? base + offset : base - offset, r[rt2]);
  }
  if ((h & 0xFFE0) == 0xF8C0 && (h & 0xFU) != 15) {  // LDR.W/STR.W Rt, [Rn, #imm12]
    const Value& base = r[h & 15U];
    if (rt2 > 12 || !fixed(base)) return false;
    const std::uint32_t address = base.v + (h2 & 0xFFFU);
    return (h & 0x10U) ? load(address, r[rt2]) : store(address, r[rt2]);
  }
  if ((h & 0xF800) == 0xF000 && (h2 & 0xD000) == 0xD000) {  // BL: LR is the return address
    r[kLr] = Value{(pc + 4) | 1U, true, 0};
    last = true;
    return true;
  }
  if (h == 0xE92D && (h2 & 0xA000) == 0) {  // STMDB SP!, {registers} (PUSH.W)
    return push(h2, r);
  }
  if (h == 0xE8BD && (h2 & 0x6000) == 0) {  // LDMIA SP!, {registers} (POP.W)
    last = (h2 & 0x8000U) != 0;
    return pop(h2, r);
  }
  if (h == 0xF3EF && (h2 & 0xF000) == 0x8000) {  // MRS Rd, special
    const unsigned d = (h2 >> 8) & 15U;
    if (d > 12) return false;
    r[d] = Value{};
    return true;
  }
  if ((h & 0xFFF0) == 0xF380 && (h2 & 0xFF00) == 0x8800) {  // MSR special, Rn
    const unsigned n = h & 15U;
    return n <= 12 && r[n].step == 0;
  }
  return false;
}

}  // namespace quillon::sim
