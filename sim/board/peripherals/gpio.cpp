/*
 * Turns pin configuration, ODR and the levels supplied by external_ into what IDR shows, and
 * tracks the lock on the configuration. Register writes update cr_, odr_ or lckr_ and then call
 * the listener, which can query the pins; IDR is not stored but worked out by level() at each
 * read. Register access needs the clock, but level() does not ask for it, so the pins keep their
 * state while the clock is off.
 */
#include "peripherals/gpio.h"

#include <string>
#include <utility>

#include "core/register_access.h"

namespace quillon::sim {
namespace {

constexpr std::uint32_t kLckk = 1U << 16;

// cnf means different things for inputs and outputs, hence two tables; it must be 0 to 3, as cnf()
// gives it.
const char* describe_config(unsigned mode, unsigned cnf) {
  if (mode == 0) {
    static const char* const kIn[] = {"analog", "floating input", "input with pull", "reserved input mode"};
    return kIn[cnf];
  }
  static const char* const kOut[] = {"push-pull output", "open-drain output", "alternate push-pull",
                                     "alternate open-drain"};
  return kOut[cnf];
}

}  // namespace

GpioPort::GpioPort(char name, BoardPort& board, std::function<bool()> clock_on,
                   std::function<std::optional<bool>(unsigned)> external)
    : name_(name), board_(board), clock_on_(std::move(clock_on)), external_(std::move(external)) {}

bool GpioPort::level(unsigned pin) const {
  std::optional<bool> ext = external_(pin);
  bool out = (odr_ >> pin) & 1U;
  if (mode(pin) == 0) {
    switch (cnf(pin)) {
      case 1: return ext.value_or(false);
      case 2: return ext.value_or(out);  // ODR selects pull-up or pull-down
      default: return false;             // analog: the Schmitt trigger is off
    }
  }
  switch (cnf(pin)) {
    case 0: return ext.value_or(out);  // the input samples the wire, a fight with another driver included
    // With ODR 1 the pin lets go of the line, which reads 0 unless something outside raises it;
    // with ODR 0 it is low whatever external_ says.
    case 1: return out ? ext.value_or(false) : false;
    default: return ext.value_or(false);  // driven by the peripheral
  }
}

std::uint32_t GpioPort::idr() const {
  std::uint32_t v = 0;
  for (unsigned pin = 0; pin < 16; ++pin) v |= std::uint32_t{level(pin)} << pin;
  return v;
}

bool GpioPort::clock_ok(const char* what) {
  if (clock_on_()) return true;
  // One flag serves both directions, so a polling loop yields a single report.
  if (!clock_reported_) {
    board_.problem(std::string(what) + " GPIO" + name_ + " while its clock (RCC_APB2ENR) is off");
    clock_reported_ = true;
  }
  return false;
}

std::uint32_t GpioPort::read(std::uint32_t offset, unsigned size) {
  if (!clock_ok("read of")) return 0;
  if ((offset & ~3U) == 0x18 && lock_step_ == 3) lock_step_ = 0;  // the confirming reads of the lock sequence
  return peek(offset, size);
}

std::uint32_t GpioPort::peek(std::uint32_t offset, unsigned size) const {
  if (!clock_on_()) return 0;
  std::uint32_t word = 0;
  switch (offset & ~3U) {
    case 0x00: word = cr_[0]; break;
    case 0x04: word = cr_[1]; break;
    case 0x08: word = idr(); break;
    case 0x0C: word = odr_; break;
    case 0x18: word = lckr_; break;
    default: break;  // BSRR and BRR read 0
  }
  return extract(word, offset, size);
}

void GpioPort::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
  if (!clock_ok("write to")) return;
  std::uint32_t word_offset = offset & ~3U;
  switch (word_offset) {
    case 0x00:
    case 0x04: write_cr(word_offset / 4, merge(cr_[word_offset / 4], offset, size, value)); break;
    case 0x0C: {
      std::uint32_t next = merge(odr_, offset, size, value) & 0xFFFF;
      for (unsigned pin = 0; pin < 16; ++pin) {
        // Compares against the old ODR, so it must run before the store below.
        if (mode(pin) == 0 && cnf(pin) == 2 && (((next ^ odr_) >> pin) & 1U)) {
          board_.trace(std::string("gpio: P") + name_ + std::to_string(pin) +
                       ((next >> pin) & 1U ? " pull-up" : " pull-down"));
        }
      }
      odr_ = next;
      break;
    }
    case 0x10: {
      std::uint32_t v = merge(0, offset, size, value);
      // Writing 0x00010001 clears pin 0, then sets it again, leaving 1.
      odr_ = (odr_ & ~(v >> 16) & 0xFFFF) | (v & 0xFFFF);  // set wins over reset
      break;
    }
    case 0x14: odr_ &= ~merge(0, offset, size, value) & 0xFFFF; break;
    case 0x18: write_lckr(merge(0, offset, size, value)); break;
    default: break;
  }
  // Also runs after writes that changed nothing, such as those to IDR.
  if (changed_) changed_();
}

void GpioPort::write_cr(unsigned half, std::uint32_t value) {
  std::uint32_t old = cr_[half];
  for (unsigned i = 0; i < 8; ++i) {
    unsigned pin = half * 8 + i;
    std::uint32_t field = 0xFU << (4 * i);
    // A locked pin keeps its old four bits while its neighbours change. For pin 9, half is 1, i is
    // 1 and field is 0xF0.
    if ((lckr_ & kLckk) && ((lckr_ >> pin) & 1U)) value = (value & ~field) | (old & field);
  }
  // Stored before the trace loop, as mode() and cnf() read cr_.
  cr_[half] = value;
  for (unsigned i = 0; i < 8; ++i) {
    unsigned pin = half * 8 + i;
    if (((old ^ value) >> (4 * i)) & 0xF) {
      std::string what = describe_config(mode(pin), cnf(pin));
      if (mode(pin) == 0 && cnf(pin) == 2) what += ((odr_ >> pin) & 1U) ? "-up" : "-down";
      board_.trace(std::string("gpio: P") + name_ + std::to_string(pin) + " " + what);
    }
  }
}

void GpioPort::write_lckr(std::uint32_t value) {
  if (lckr_ & kLckk) return;  // locked until reset
  // Lock sequence: write LCKK=1, LCKK=0, LCKK=1 with the same pin bits, then read.
  std::uint32_t pins = value & 0xFFFF;
  bool lckk = value & kLckk;
  // Writing 0x10003, 0x00003, 0x10003 locks pins 0 and 1. The second and third writes are compared
  // with lckr_, which holds the pins of the write before.
  if (lock_step_ == 0 && lckk) {
    lock_step_ = 1;
  } else if (lock_step_ == 1 && !lckk && pins == (lckr_ & 0xFFFF)) {
    lock_step_ = 2;
  } else if (lock_step_ == 2 && lckk && pins == (lckr_ & 0xFFFF)) {
    lock_step_ = 3;
    lckr_ = pins | kLckk;
    board_.trace(std::string("gpio: GPIO") + name_ + " configuration locked");
    return;
  } else {
    // A write out of sequence starts over, and counts as the first step itself if LCKK is set.
    lock_step_ = lckk ? 1 : 0;
  }
  lckr_ = pins;
}

}  // namespace quillon::sim
