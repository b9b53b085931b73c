// I2C slave and register file of the TSL2581 model.
#include "tsl2581_model.h"

#include "tsl2581_map.h"

namespace quillon::sim {

using namespace tsl2581;

Tsl2581Model::Tsl2581Model(std::uint8_t id) {
  regs_[kTiming] = kTimingReset;
  regs_[kRevId] = id & 0x0F;
  regs_[kId] = id;
}

void Tsl2581Model::power_cycle() {
  const std::uint8_t rev_id = regs_[kRevId];
  const std::uint8_t id = regs_[kId];
  regs_ = {};
  regs_[kTiming] = kTimingReset;
  regs_[kRevId] = rev_id;
  regs_[kId] = id;
  transfer_ = Transfer::Idle;
  pointer_ = 0;
  auto_increment_ = false;
  cursor_ = 0;
  high_shadow_ = {};
  start_ = now_;
  outside_run_ = 0;
}

void Tsl2581Model::set_present(bool present) {
  present_ = present;
  transfer_ = Transfer::Idle;
}

bool Tsl2581Model::present() const { return present_; }

bool Tsl2581Model::address(std::uint8_t addr7, bool read) {
  transfer_ = Transfer::Idle;
  if (!present_ || addr7 != kAddress) return false;
  if (read) {
    transfer_ = Transfer::Read;
    cursor_ = pointer_;
  } else {
    transfer_ = Transfer::AwaitCommand;
  }
  return true;
}

bool Tsl2581Model::write_byte(std::uint8_t byte) {
  switch (transfer_) {
    case Transfer::AwaitCommand: command(byte); return transfer_ != Transfer::Rejected;
    case Transfer::WriteData:
      write_register(cursor_, byte);
      if (auto_increment_) cursor_ = (cursor_ + 1) & kAddrMask;
      return true;
    case Transfer::IgnoreData: return true;
    case Transfer::Idle:
    case Transfer::Rejected:
    case Transfer::Read: break;
  }
  return false;
}

std::uint8_t Tsl2581Model::read_byte() {
  // Nobody drives SDA: the pull-up makes every bit 1.
  if (transfer_ != Transfer::Read || !present_) return 0xFF;
  const std::uint8_t value = read_register(cursor_);
  if (auto_increment_) cursor_ = (cursor_ + 1) & kAddrMask;
  return value;
}

void Tsl2581Model::stop() { transfer_ = Transfer::Idle; }

std::uint8_t Tsl2581Model::reg(std::uint8_t address) const { return address < kRegisterCount ? regs_[address] : 0; }

void Tsl2581Model::command(std::uint8_t byte) {
  if ((byte & kCmd) == 0) {
    transfer_ = Transfer::Rejected;
    return;
  }
  const auto type = static_cast<Type>((byte >> kTypeShift) & kTypeMask);
  const std::uint8_t code = byte & kAddrMask;
  if (type == Type::Special) {
    special(code);
    transfer_ = Transfer::IgnoreData;
    return;
  }
  pointer_ = code;
  cursor_ = code;
  auto_increment_ = type != Type::Byte;
  transfer_ = Transfer::WriteData;
}

void Tsl2581Model::special(std::uint8_t code) {
  // Manual integration start/stop (0x02, 0x03) is not modelled: timed
  // integration is all the programs use.
  if (code == kSpecialClearInterrupt) clear_interrupt();
}

void Tsl2581Model::write_register(std::uint8_t address, std::uint8_t value) {
  const std::uint8_t mask = kWritable[address];
  if (mask == 0) return;
  const bool was_integrating = integrating();
  const std::uint8_t before = regs_[address];
  regs_[address] = static_cast<std::uint8_t>((before & ~mask) | (value & mask));
  if (address == kControl) control_changed(before);
  if (address == kTiming && regs_[kTiming] != before && was_integrating && integrating()) {
    start_ = now_;  // a new integration time starts a new integration
  }
  resume_if_started(was_integrating);
}

std::uint8_t Tsl2581Model::read_register(std::uint8_t address) {
  // Reading a low data byte captures its high byte, as the chip's 16-bit
  // reads do, so an integration ending between the two reads cannot tear
  // the count. A high byte read on its own gives the live value.
  switch (address) {
    case kData0Low:
    case kData1Low: high_shadow_[address == kData1Low] = regs_[address + 1]; break;
    case kData0High:
    case kData1High: {
      auto& shadow = high_shadow_[address == kData1High];
      if (shadow) {
        const std::uint8_t value = *shadow;
        shadow.reset();
        return value;
      }
      break;
    }
    default: break;
  }
  return regs_[address];
}

}  // namespace quillon::sim
