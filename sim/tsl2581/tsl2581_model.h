// Behavioural model of a TSL2581 on an I2C bus, for the simulated bcm2835
// library and the simulated STM32 board. Time is handed in by the host, so the
// model runs the same under wall-clock pacing and under simulated cycles.
//
// Behaviour worth knowing when driving it:
// - Register writes take effect at the time of the last advance_to(); a scene
//   set with set_lux()/set_counts() applies to integrations that complete
//   after the call, so advance first.
// - Byte-type commands (0x80|reg, 0x00 in bits 6:5) keep every data byte on one
//   register; word and block types step to the next register after each byte.
//   Every read transaction starts at the register of the last register
//   command; special commands leave that pointer alone.
// - Reading DATAnLOW captures DATAnHIGH, and the next DATAnHIGH read returns
//   the captured byte once, so a low/high pair never straddles an integration.
// - Power-on clears the data registers and ADC_VALID; switching the ADC on
//   restarts integration and the persistence count. Rewriting CONTROL with
//   the value it already holds changes nothing.
// - ADC_INTR latches only while INTR is not 00; the 0xE1 clear also restarts
//   the persistence count. INTR_STOP holds the ADC until the clear.
// - Manual integration (TIMING 0, specials 0x02/0x03) is accepted, not run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

#include "i2c_slave.h"
#include "sim_types.h"  // Picoseconds, kNever

namespace quillon::sim {

class LightSchedule;

class Tsl2581Model final : public I2cSlave {
 public:
  static constexpr std::uint8_t kAddress = 0x39;        // 7-bit, address pin floating
  static constexpr Picoseconds kCycle = 2'700'000'000;  // one integration cycle, 2.7 ms

  explicit Tsl2581Model(std::uint8_t id = 0x9B);

  // --- scene -------------------------------------------------------------
  // Illuminance in lux; the model derives both channel counts from it for the
  // gain and integration time currently programmed (saturating at 65535).
  void set_lux(double lux);
  // Exact raw counts delivered by every completed integration, whatever the
  // gain and integration time.
  void set_counts(std::uint16_t ch0, std::uint16_t ch1);
  // Light that changes over time: each integration collects the schedule's
  // mean over its window. Replaces set_lux() and set_counts().
  void set_schedule(const LightSchedule& schedule);
  // The chip's own oscillator: each integration cycle lasts kCycle made
  // `ppm` parts per million longer (slow, +) or shorter (fast, -).
  void set_clock_ppm(double ppm);
  Picoseconds cycle() const { return cycle_; }
  // An absent sensor NACKs its address.
  void set_present(bool present) override;
  bool present() const override;
  // The supply goes away and comes back: the chip is in its power-on state
  // (registers at their reset values, ADC off, no transaction under way).
  // The scene, the presence and the ID stay.
  void power_cycle() override;

  // --- I2C slave, byte level ---------------------------------------------
  // START (or repeated START) followed by the address byte. Returns the ACK.
  bool address(std::uint8_t addr7, bool read) override;
  // A byte written by the master after an acknowledged write address. Returns the ACK.
  bool write_byte(std::uint8_t byte) override;
  // A byte the master clocks in after an acknowledged read address.
  std::uint8_t read_byte() override;
  // STOP condition.
  void stop() override;

  // --- time and the interrupt line ----------------------------------------
  // Runs integrations up to `now` (monotonic; earlier times are ignored).
  void advance_to(Picoseconds now) override;
  // When the next integration completes, or kNever while the ADC is off.
  Picoseconds next_event() const;
  // Level interrupt output (open drain, active low): true while pulled low.
  bool interrupt_asserted() const;

  // --- inspection for tests and traces -------------------------------------
  std::uint8_t reg(std::uint8_t address) const;
  std::uint32_t completed_integrations() const;
  // True while the ADC integrates by itself (POWER, ADC_EN, a timed
  // integration, and not held by INTR_STOP).
  bool integrating() const;

 private:
  static constexpr std::size_t kRegisterCount = 32;  // 5-bit register address
  using Registers = std::array<std::uint8_t, kRegisterCount>;

  // Where a transaction stands after its address byte.
  enum class Transfer : std::uint8_t {
    Idle,          // no acknowledged address: bytes are NACKed
    AwaitCommand,  // write address seen, next byte is the command
    WriteData,     // register command seen, bytes go to registers
    IgnoreData,    // special command seen, bytes are ACKed and dropped
    Rejected,      // command byte without CMD bit: NACK until STOP
    Read,          // read address seen
  };

  struct Counts {
    std::uint16_t ch0;
    std::uint16_t ch1;
  };

  // bus side
  void command(std::uint8_t byte);
  void special(std::uint8_t code);
  void write_register(std::uint8_t address, std::uint8_t value);
  std::uint8_t read_register(std::uint8_t address);

  // ADC side
  void control_changed(std::uint8_t before);
  void resume_if_started(bool was_integrating);
  Picoseconds period() const;
  void complete_integration();
  void clear_interrupt();
  Counts scene_counts(double lux) const;

  Registers regs_{};

  // scene
  bool exact_counts_ = false;
  double lux_ = 100.0;
  Counts counts_{0, 0};
  std::shared_ptr<const LightSchedule> schedule_;  // when set, it gives the light

  // bus
  bool present_ = true;
  Transfer transfer_ = Transfer::Idle;
  std::uint8_t pointer_ = 0;     // register of the last register command
  bool auto_increment_ = false;  // last register command was word or block
  std::uint8_t cursor_ = 0;      // register the next data byte touches
  // DATAnHIGH captured when DATAnLOW is read, so a low/high pair is one sample.
  std::array<std::optional<std::uint8_t>, 2> high_shadow_{};

  // time
  Picoseconds now_ = 0;
  Picoseconds start_ = 0;  // when the running integration began
  Picoseconds cycle_ = kCycle;
  std::uint32_t completed_ = 0;
  std::uint8_t outside_run_ = 0;  // consecutive integrations outside, capped
};

}  // namespace quillon::sim
