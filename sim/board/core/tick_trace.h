// Follows one iteration of a sleep loop instruction by instruction (as the
// blocks run) and tracks which values move from one iteration to the next:
// each register and RAM word is its value in this iteration plus k times a
// step in iteration k. Only a small set of Thumb instructions is understood
// (loads and stores at fixed addresses, stack pushes and pops, adds,
// subtracts, compares, moves, branches and calls, the mask and sleep
// instructions); any other one that touches a
// moving value, a moving address or a branch on flags set before the
// iteration ends the trace without a result. Every compare or flag-setting
// add of a moving value bounds how many more iterations keep its flags, and
// so every branch, as they are now.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/memory_map.h"

namespace quillon::sim {

class TickTrace {
 public:
  static constexpr unsigned kRegs = 15;  // r0-r12, SP, LR
  static constexpr unsigned kSp = 13, kLr = 14;
  static constexpr std::uint64_t kUnbounded = ~std::uint64_t{0};
  using Regs = std::array<std::uint32_t, kRegs>;
  using Steps = std::array<std::int32_t, kRegs>;
  struct Word {
    std::uint32_t address;
    std::int32_t step;
    friend bool operator==(const Word&, const Word&) = default;
  };

  explicit TickTrace(const Memory& memory) : memory_(memory) {}

  // The iteration starts with these moving registers and RAM words.
  void start(const Steps& regs, const std::vector<Word>& words);
  // A block about to run, with the core's registers at its start.
  void block(std::uint32_t address, std::uint32_t size, const Regs& regs);
  // The host stacked a frame at `frame` and entered a handler; and returned from it.
  void exception_entered(std::uint32_t frame);
  void exception_returned();
  void fail() { ok_ = false; }

  bool ok() const { return ok_; }
  // Iterations after the traced one that behave as it did (at least 0).
  std::uint64_t repeats() const { return bound_ - 1; }
  // The steps the iteration ends with: they must be the ones it started with.
  const Steps& reg_steps() const { return steps_; }
  std::vector<Word> word_steps() const;
  // Stores of values that do not move to fixed addresses outside RAM (device registers).
  const std::vector<std::pair<std::uint32_t, std::uint32_t>>& device_stores() const { return device_stores_; }

 private:
  enum class Flags { kBefore, kSet };
  struct Value {
    std::uint32_t v = 0;
    bool known = false;
    std::int32_t step = 0;
  };
  bool step(std::uint32_t pc, Value (&r)[kRegs], bool& last);
  bool load(std::uint32_t address, Value& out) const;
  // Stack transfers at a fixed SP: bit i of `list` is register i (LR 14, PC 15).
  bool push(std::uint32_t list, Value (&r)[kRegs]);
  bool pop(std::uint32_t list, Value (&r)[kRegs]);
  bool store(std::uint32_t address, const Value& value);
  // A flag-setting operation on a and b giving result.
  void flags_from(const Value& a, const Value& b, const Value& result);
  void bound_by(std::uint32_t value, std::int32_t step);

  const Memory& memory_;
  bool ok_ = false;
  Steps steps_{};
  std::vector<Word> words_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> device_stores_;
  std::vector<std::pair<std::uint32_t, Value>> store_buffer_;  // this block's stores, not yet in RAM
  Flags flags_ = Flags::kBefore;
  std::uint64_t bound_ = kUnbounded;
  // Inside the one handler the iteration may hold: what its frame saved.
  int depth_ = 0;
  std::uint32_t frame_ = 0;
  std::array<std::int32_t, 6> frame_steps_{};  // r0-r3, r12, LR
  Flags frame_flags_ = Flags::kBefore;
};

}  // namespace quillon::sim
