// Proves that a loop repeats unchanged, so simulated time may jump over its
// iterations. At a loop head the core's registers and RAM are compared after
// one iteration: all of RAM, or only the part the image uses (its data, bss
// and stack) for as long as nothing has written outside that part; the board
// maps the rest as a device and reports the first write there. Until then it
// holds its reset zeros, which no loop can see change. An idle loop (no
// peripheral access) that comes back to the same state repeats until an
// exception. A poll loop whose register reads returned the same values in two
// iterations repeats until a device changes state by itself (next_event) or an
// exception. Peripheral writes, exceptions and device events serviced during
// an iteration disqualify it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/cpu.h"
#include "core/memory_map.h"
#include "core/sim_time.h"

namespace quillon::sim {

class FastForward {
 public:
  // A peripheral register as the next read would return it, with no side
  // effect and no catch-up of the devices; nothing where that is not known.
  using Peek = std::function<std::optional<std::uint32_t>(std::uint32_t address, unsigned size)>;

  FastForward(const Cpu& cpu, const Memory& memory, Peek peek = {})
      : cpu_(cpu), memory_(memory), peek_(std::move(peek)) {}

  // At a block boundary, before the block runs. Returns the iteration length in
  // cycles once the loop at `address` is proven to repeat, else 0.
  Cycles at_block(std::uint32_t address, Cycles cycles) {
    if (address == head_) return visit(cycles);
    // A head proven before is most likely a loop again (the same wait,
    // called anew): watch it at once, from this visit on.
    if (proven_before(address)) {
      start(address);
      return visit(cycles);
    }
    if (++since_visit_ < patience_) return Cycles{};
    start(address);
    return Cycles{};
  }
  // The interrupted code often is a waiting loop: watch the return address
  // first. Often the next exception comes within the same iteration (a sleep
  // woken by the tick): no snapshot before one undisturbed pass, then.
  void after_exception_return(std::uint32_t address) {
    start(address & ~1U);
    stage_ = Stage::kArmed;
  }
  void disturb() { disturbed_ = true; }
  // A device's turn came (an event serviced). Reads made before it prove
  // nothing for the next iteration, except to a proven poll's check, which
  // looks at the registers again after the iteration.
  void device_turn() {
    if (stage_ != Stage::kProven) disturbed_ = true;
  }
  // Time jumped over `skipped` cycles of whole iterations from the last proof.
  void jumped(Cycles skipped) { snapshot_cycles_ += skipped; }
  // Compares only RAM offsets [from, to): the board guarantees that nothing
  // outside has been written, and calls use_all_ram() the moment it is.
  void compare_ram(std::uint32_t from, std::uint32_t to) {
    ram_from_ = from;
    ram_to_ = to;
    disturbed_ = true;
  }
  void use_all_ram() { compare_ram(0, static_cast<std::uint32_t>(memory_.ram.size())); }
  bool compares_all_ram() const { return ram_from_ == 0 && ram_to_ == memory_.ram.size(); }
  std::uint32_t compared_ram_from() const { return ram_from_; }
  std::uint32_t compared_ram_to() const { return ram_to_; }
  void on_read(std::uint32_t address, unsigned size, std::uint32_t value) {
    if (reads_.size() < kMaxReads) {
      reads_.push_back(Read{address, size, value});
    } else {
      disturbed_ = true;
    }
  }
  // Proofs made so far (idle and poll).
  std::uint64_t idle_hits() const { return idle_hits_; }
  std::uint64_t poll_hits() const { return poll_hits_; }
  // The last proof was of an idle loop (no peripheral read).
  bool last_proof_idle() const { return last_idle_; }

 private:
  // kArmed: after an exception return, the head not yet visited; kArmedOnce:
  // visited once, waiting for an undisturbed pass; kProven: a poll proven,
  // its snapshot kept for the iteration after the jump.
  enum class Stage { kFresh, kArmed, kArmedOnce, kSnapshot, kSteady, kProven };
  static constexpr std::uint32_t kNoHead = 1;  // odd: never a block address
  static constexpr std::uint32_t kMinPatience = 8;
  static constexpr std::uint32_t kMaxPatience = 1U << 16;
  static constexpr unsigned kMaxFailures = 3;
  static constexpr std::size_t kMaxReads = 32;

  struct Read {
    std::uint32_t address;
    unsigned size;
    std::uint32_t value;
    bool operator==(const Read&) const = default;
  };

  // Heads of proven loops in flash, by halfword (the boot alias shares them).
  static std::uint32_t head_index(std::uint32_t address) {
    return (address >= kFlashBase ? address - kFlashBase : address) / 2;
  }
  bool proven_before(std::uint32_t address) const {
    const std::uint32_t i = head_index(address);
    return i < proven_heads_.size() && proven_heads_[i] != 0;
  }
  void remember_head(std::uint32_t address, bool proven) {
    const std::uint32_t i = head_index(address);
    if (i < proven_heads_.size()) proven_heads_[i] = proven ? 1 : 0;
  }
  void start(std::uint32_t address);
  Cycles visit(Cycles cycles);
  void snapshot(Cycles cycles);
  bool same_state() const;
  bool reads_hold() const;
  bool proven_again(Cycles cycles);
  void give_up();

  const Cpu& cpu_;
  const Memory& memory_;
  Peek peek_;
  std::uint32_t head_ = kNoHead;
  std::uint32_t since_visit_ = 0;
  std::uint32_t patience_ = kMinPatience;
  Stage stage_ = Stage::kFresh;
  unsigned failures_ = 0;
  bool disturbed_ = false;
  Cycles snapshot_cycles_{};
  Cycles previous_period_{};
  Cpu::LoopState regs_{};
  mutable Cpu::LoopState probe_{};
  std::vector<std::uint8_t> ram_;  // the compared part at the snapshot
  std::uint32_t ram_from_ = 0, ram_to_ = kRamSize;
  std::vector<Read> reads_, previous_reads_;
  std::vector<std::uint8_t> proven_heads_ = std::vector<std::uint8_t>(kFlashSize / 2);  // bytes: looked up per block
  std::uint64_t idle_hits_ = 0, poll_hits_ = 0;
  bool last_idle_ = false;
};

}  // namespace quillon::sim
