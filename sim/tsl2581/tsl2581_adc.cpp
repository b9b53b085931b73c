// Integration timing, light scene and threshold interrupt of the TSL2581 model.
#include <algorithm>
#include <cmath>

#include "light_schedule.h"
#include "tsl2581_map.h"
#include "tsl2581_model.h"

namespace quillon::sim {

using namespace tsl2581;

namespace {

constexpr unsigned kCountsPerCycle = 1024;  // full scale of one cycle
constexpr unsigned kMaxCount = 65535;
constexpr unsigned kNominalCycles = 148;
constexpr double kNominalGain = 16.0;
// Lux per raw channel-0 count at 16x and 148 cycles, for a scene whose IR
// channel reads a quarter of channel 0: the first segment of the lux formula,
// (0x2148 - 0x3D71 / 4) / 65536 per count scaled by 1/16.
constexpr double kIrRatio = 0.25;
constexpr double kLuxPerNominalCount = (8520.0 - kIrRatio * 15729.0) / 65536.0 / kNominalGain;
// Above this a reading counts as "outside" long enough for any PERSIST.
constexpr std::uint8_t kOutsideRunCap = 16;

std::uint16_t to_count(double raw, unsigned full_scale) {
  if (!(raw < full_scale)) return static_cast<std::uint16_t>(full_scale);
  return static_cast<std::uint16_t>(std::floor(raw + 0.5));
}

std::uint16_t word(std::uint8_t low, std::uint8_t high) { return static_cast<std::uint16_t>(low | (high << 8)); }

}  // namespace

void Tsl2581Model::set_lux(double lux) {
  lux_ = lux > 0 ? lux : 0.0;  // NaN and negative light are darkness
  exact_counts_ = false;
  schedule_.reset();
}

void Tsl2581Model::set_counts(std::uint16_t ch0, std::uint16_t ch1) {
  counts_ = {ch0, ch1};
  exact_counts_ = true;
  schedule_.reset();
}

void Tsl2581Model::set_schedule(const LightSchedule& schedule) {
  schedule_ = std::make_shared<const LightSchedule>(schedule);
  exact_counts_ = false;
}

Tsl2581Model::Counts Tsl2581Model::scene_counts(double lux) const {
  if (exact_counts_) return counts_;
  const unsigned cycles = 256u - regs_[kTiming];
  const unsigned gain_index = regs_[kAnalog] & kGainMask;
  const ChannelGains gain = gain_index < kChannelGains.size() ? kChannelGains[gain_index] : ChannelGains{1, 1};
  const unsigned full_scale = std::min(kCountsPerCycle * cycles, kMaxCount);
  // Channel 0 at unit gain; each channel then has its own gain.
  const double ch0 = lux / kLuxPerNominalCount / kNominalGain * (static_cast<double>(cycles) / kNominalCycles);
  return {to_count(ch0 * gain.ch0, full_scale), to_count(ch0 * kIrRatio * gain.ch1, full_scale)};
}

bool Tsl2581Model::integrating() const {
  const std::uint8_t control = regs_[kControl];
  const bool enabled = (control & (kPower | kAdcEn)) == (kPower | kAdcEn);
  const bool held = (regs_[kInterrupt] & kIntrStop) && (control & kAdcIntr);
  return enabled && regs_[kTiming] != 0 && !held;
}

bool Tsl2581Model::interrupt_asserted() const {
  const unsigned mode = (regs_[kInterrupt] >> kIntrShift) & kIntrMask;
  return mode != 0 && (regs_[kControl] & kAdcIntr);
}

std::uint32_t Tsl2581Model::completed_integrations() const { return completed_; }

Picoseconds Tsl2581Model::period() const { return Picoseconds{256u - regs_[kTiming]} * cycle_; }

void Tsl2581Model::set_clock_ppm(double ppm) {
  cycle_ = static_cast<Picoseconds>(std::llround(static_cast<double>(kCycle) * (1.0 + ppm / 1e6)));
}

Picoseconds Tsl2581Model::next_event() const {
  if (!integrating()) return kNever;
  const Picoseconds p = period();
  return start_ > kNever - p ? kNever : start_ + p;
}

void Tsl2581Model::control_changed(std::uint8_t before) {
  const std::uint8_t after = regs_[kControl];
  if ((after & kPower) && !(before & kPower)) {
    // Power-on: no conversion result yet.
    for (std::uint8_t a = kData0Low; a <= kData1High; ++a) regs_[a] = 0;
    high_shadow_ = {};
    regs_[kControl] &= static_cast<std::uint8_t>(~kAdcValid);
  }
  const std::uint8_t on = kPower | kAdcEn;
  if ((after & on) == on && (before & on) != on) {
    regs_[kControl] &= static_cast<std::uint8_t>(~kAdcValid);
    outside_run_ = 0;
  }
}

void Tsl2581Model::resume_if_started(bool was_integrating) {
  if (!was_integrating && integrating()) start_ = now_;
}

void Tsl2581Model::clear_interrupt() {
  const bool was_integrating = integrating();
  regs_[kControl] &= static_cast<std::uint8_t>(~kAdcIntr);
  outside_run_ = 0;  // a new interrupt needs a full PERSIST run again
  resume_if_started(was_integrating);
}

void Tsl2581Model::complete_integration() {
  // start_ is already the end of the window that just closed.
  const double lux = schedule_ ? schedule_->mean(start_ - period(), start_) : lux_;
  const Counts c = scene_counts(lux > 0 ? lux : 0.0);
  regs_[kData0Low] = static_cast<std::uint8_t>(c.ch0 & 0xFF);
  regs_[kData0High] = static_cast<std::uint8_t>(c.ch0 >> 8);
  regs_[kData1Low] = static_cast<std::uint8_t>(c.ch1 & 0xFF);
  regs_[kData1High] = static_cast<std::uint8_t>(c.ch1 >> 8);
  regs_[kControl] |= kAdcValid;

  const std::uint16_t low = word(regs_[kThlLow], regs_[kThlHigh]);
  const std::uint16_t high = word(regs_[kThhLow], regs_[kThhHigh]);
  const bool outside = c.ch0 < low || c.ch0 > high;
  outside_run_ = outside ? std::min<std::uint8_t>(outside_run_ + 1, kOutsideRunCap) : 0;

  const std::uint8_t persist = regs_[kInterrupt] & kPersistMask;
  const bool met = persist == 0 || outside_run_ >= persist;
  const unsigned mode = (regs_[kInterrupt] >> kIntrShift) & kIntrMask;
  if (mode != 0 && met) regs_[kControl] |= kAdcIntr;
}

void Tsl2581Model::advance_to(Picoseconds now) {
  if (now <= now_) return;
  while (integrating()) {
    const Picoseconds p = period();
    const Picoseconds due = (now - start_) / p;
    if (due == 0) break;
    const Registers regs_before = regs_;
    const std::uint8_t run_before = outside_run_;
    start_ += p;
    completed_ = completed_ == UINT32_MAX ? completed_ : completed_ + 1;
    complete_integration();
    const bool steady_light = !schedule_ || schedule_->constant(start_, start_ + (due - 1) * p);
    if (due > 1 && steady_light && regs_ == regs_before && outside_run_ == run_before) {
      // The state is a fixed point of one integration under a constant
      // scene, so the remaining ones change nothing but the count and time.
      const Picoseconds rest = due - 1;
      start_ += rest * p;
      completed_ = rest >= UINT32_MAX - completed_ ? UINT32_MAX : static_cast<std::uint32_t>(completed_ + rest);
      break;
    }
  }
  now_ = now;
}

}  // namespace quillon::sim
