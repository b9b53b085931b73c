#include "core/board.h"

#include "light_schedule.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/register_access.h"

namespace quillon::sim {
namespace {

constexpr double kDefaultLux = 100.0;  // the sensor model's scene without --lux

Picoseconds seconds_to_ps(double s) { return static_cast<Picoseconds>(std::llround(s * 1e12)); }

I2cFaults make_faults(const BoardConfig& o) {
  I2cFaults f;
  f.nack_rate = o.nack_rate;
  f.nack_at = o.nack_at;
  for (auto [from, to] : o.unplug) f.unplug.emplace_back(seconds_to_ps(from), seconds_to_ps(to));
  if (o.sda_stuck_s) f.sda_stuck_from = seconds_to_ps(*o.sda_stuck_s);
  if (o.sda_stuck_end_s) f.sda_stuck_until = seconds_to_ps(*o.sda_stuck_end_s);
  if (o.sda_hold) {
    f.sda_hold_from = seconds_to_ps(o.sda_hold->first);
    f.sda_hold_clocks = o.sda_hold->second;
  }
  if (o.busy_lock_s) f.busy_lock_from = seconds_to_ps(*o.busy_lock_s);
  f.nack_byte = o.nack_byte;
  f.seed = o.seed;
  return f;
}

Tsl2581Model& configure(Tsl2581Model& sensor, const BoardConfig& o) {
  sensor.set_present(!o.no_sensor);
  sensor.set_clock_ppm(o.sensor_clock_ppm);
  if (o.lux) sensor.set_lux(*o.lux);
  if (o.counts) sensor.set_counts(o.counts->first, o.counts->second);
  if (!o.lux_at.empty()) {
    LightSchedule schedule;
    schedule.set_start(o.lux.value_or(kDefaultLux));
    for (const LightSchedule::Point& p : o.lux_at) schedule.add(p);
    sensor.set_schedule(schedule);
  }
  return sensor;
}

}  // namespace

I2cFaults make_i2c_faults(const BoardConfig& config) { return make_faults(config); }

Board::Board(const BoardConfig& options, ConsoleSink console, std::ostream& diag, ConsoleFlush flush)
    : options_(options),
      console_(std::move(console)),
      console_flush_(std::move(flush)),
      diag_(diag),
      image_(ElfImage::load(options.elf, memory_)),
      code_map_(memory_, image_),
      rest_of_ram_from_(compared_ram_end(image_, memory_) - kRamBase),
      cpu_(memory_, kRamBase + rest_of_ram_from_),
      rcc_(*this, options.hse, [this] { clocks_changed(); }),
      flash_(*this, [this] { return rcc_.sysclk_hz(); }),
      fpec_(
          *this, memory_.flash.data() + (FlashProgram::kPageBase - kFlashBase),
          [this](Picoseconds d) { time_.add_cycles(time_.cycle_at(now() + d) - time_.cycles()); },
          [this] { save_flash_state(); }),
      afio_(*this, [this] { return rcc_.apb2_on(Rcc::kAfioEn); }),
      i2c1_(*this, configure(sensor_, options), make_faults(options),
            static_cast<Picoseconds>(options.rise_time_ns) * 1000),
      usart2_(*this, options.terminal),
      iwdg_(*this, options.lsi_hz),
      terminal_(options.terminal, [this](std::uint8_t b, bool framing_error) { terminal_byte(b, framing_error); }),
      ff_(cpu_, memory_, [this](std::uint32_t a, unsigned size) { return register_as_read_next(a, size); }),
      idle_ticks_(cpu_, memory_) {
  for (unsigned n = 0; n < 4; ++n) {
    char name = static_cast<char>('A' + n);
    gpio_.push_back(std::make_unique<GpioPort>(
        name, *this, [this, n] { return rcc_.apb2_on(Rcc::kIopaEn + n); },
        [this, name](unsigned pin) { return external_level(name, pin); }));
  }
  gpio_[1]->set_listener([this] { bus_pins_changed(); });
  gpio_[0]->set_listener([this] { bus_pins_changed(); });
  afio_.set_listener([this] { bus_pins_changed(); });
  if (options_.time_s) stop_ps_ = seconds_to_ps(*options_.time_s);
  map_regions();
}

Board::~Board() {
  for (uc_hook h : hooks_) uc_hook_del(cpu_.uc(), h);
}

void Board::attach(Debugger& debugger) {
  // Without the code hook and with WFI handled ahead, it would miss instructions.
  if (!options_.debugger) throw SimError("a debugger attached to a board not configured for one");
  debugger_ = &debugger;
}

void Board::map_device(std::uint32_t base, std::uint32_t size, Peripheral* device) {
  regions_.push_back(std::make_unique<Region>(Region{this, device, base, size}));
  Region* r = regions_.back().get();
  if (uc_mmio_map(cpu_.uc(), base, size, mmio_read, r, mmio_write, r) != UC_ERR_OK) {
    throw SimError("cannot map the peripheral at " + std::to_string(base));
  }
}

void Board::map_regions() {
  // Only modelled blocks are mapped: any other peripheral address is a bus fault.
  map_device(kRccBase, kBlockSize, &rcc_);
  map_device(kFlashIfBase, kBlockSize, &flash_);
  map_settings_page();
  map_device(kAfioBase, kBlockSize, &afio_);
  for (unsigned n = 0; n < gpio_.size(); ++n) map_device(kGpioABase + n * kBlockSize, kBlockSize, gpio_[n].get());
  map_device(kI2c1Base, kBlockSize, &i2c1_);
  map_device(kUsart2Base, kBlockSize, &usart2_);
  map_device(Iwdg::kBase, kBlockSize, &iwdg_);
  map_device(Dbgmcu::kBase, Dbgmcu::kSize, &dbgmcu_);
  if (uc_mmio_map(cpu_.uc(), kScsBase, kScsSize, scs_read, this, scs_write, this) != UC_ERR_OK) {
    throw SimError("cannot map the System Control Space");
  }
  uc_hook h;
  if (uc_hook_add(cpu_.uc(), &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(on_block), this, 1, 0) != UC_ERR_OK ||
      (hooks_.push_back(h), false) ||
      uc_hook_add(cpu_.uc(), &h, UC_HOOK_INTR, reinterpret_cast<void*>(on_interrupt), this, 1, 0) != UC_ERR_OK ||
      (hooks_.push_back(h), false) ||
      uc_hook_add(cpu_.uc(), &h, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(on_unmapped), this, 1, 0) != UC_ERR_OK) {
    throw SimError("cannot install the core hooks");
  }
  hooks_.push_back(h);
  limit_compared_ram();
  // Under a debugger the core stops at WFI as it always did: a step must see
  // the sleep and the exception that ends it one instruction at a time.
  if (!options_.debugger) hook_wfi_instructions();
  if (options_.debugger) {
    image_flash_ = memory_.flash;
    // Breakpoints and steps need the exact instruction; only a debugging run pays for it.
    if (uc_hook_add(cpu_.uc(), &h, UC_HOOK_CODE, reinterpret_cast<void*>(on_code), this, 1, 0) != UC_ERR_OK) {
      throw SimError("cannot install the debugger's code hook");
    }
    hooks_.push_back(h);
  }
}

std::uint32_t Board::compared_ram_end(const ElfImage& image, const Memory& memory) {
  // The image's RAM (data, bss, stack) must hold the initial stack pointer;
  // otherwise the stack lies somewhere unknown and all of RAM is compared.
  const std::uint32_t ram_end = kRamBase + kRamSize;
  const auto span = image.ram_span();
  std::uint32_t msp = 0;
  if (!span || !memory.read32(kFlashBase, msp) || msp <= span->first || msp > span->second) return ram_end;
  // Mapped by whole pages of the core (1 KiB).
  return std::min(ram_end, (span->second + kRamPage - 1) & ~(kRamPage - 1));
}

void Board::limit_compared_ram() {
  // The rest of RAM is mapped as a device whose first write makes every loop
  // proof compare all of RAM; until then it holds its reset zeros, which no
  // loop can see change. (A write hook would cost more: in this Unicorn any
  // memory write hook sends every RAM load down the slow path.)
  if (rest_of_ram_from_ == kRamSize) return;
  if (uc_mmio_map(cpu_.uc(), kRamBase + rest_of_ram_from_, kRamSize - rest_of_ram_from_, rest_of_ram_read, this,
                  rest_of_ram_write, this) != UC_ERR_OK) {
    throw SimError("cannot map the rest of RAM");
  }
  ff_.compare_ram(0, rest_of_ram_from_);
}

bool Board::rest_of_ram_runs(std::uint32_t address) {
  // The core cannot run code from a device: code there turns the rest back
  // into plain RAM, compared by every later loop proof.
  const std::uint32_t from = kRamBase + rest_of_ram_from_;
  if (rest_of_ram_from_ >= kRamSize || address < from || address - kRamBase >= kRamSize) return false;
  const std::uint32_t size = kRamSize - rest_of_ram_from_;
  if (uc_mem_unmap(cpu_.uc(), from, size) != UC_ERR_OK ||
      uc_mem_map_ptr(cpu_.uc(), from, size, UC_PROT_ALL, memory_.ram.data() + rest_of_ram_from_) != UC_ERR_OK) {
    throw SimError("cannot map the rest of RAM as RAM");
  }
  rest_of_ram_from_ = kRamSize;
  ff_.use_all_ram();
  return true;
}

std::uint64_t Board::rest_of_ram_read(uc_engine*, std::uint64_t offset, unsigned size, void* self) {
  Board& b = *static_cast<Board*>(self);
  const std::uint32_t at = b.rest_of_ram_from_ + static_cast<std::uint32_t>(offset);
  std::uint32_t v = 0;
  if (at + size <= kRamSize) std::memcpy(&v, &b.memory_.ram[at], size);  // little-endian host, as the core
  return v;
}

void Board::rest_of_ram_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* self) {
  Board& b = *static_cast<Board*>(self);
  const std::uint32_t at = b.rest_of_ram_from_ + static_cast<std::uint32_t>(offset);
  const auto v = static_cast<std::uint32_t>(value);
  if (at + size <= kRamSize) std::memcpy(&b.memory_.ram[at], &v, size);
  if (!b.ff_.compares_all_ram()) b.ff_.use_all_ram();
}

void Board::frame_stacked() {
  if (ff_.compares_all_ram()) return;
  // Up to 9 words with the alignment pad, written by the host, not the core.
  const std::uint32_t at = cpu_.reg(UC_ARM_REG_SP) - kRamBase;
  if (at < ff_.compared_ram_from() || at > ff_.compared_ram_to() || ff_.compared_ram_to() - at < 36) {
    ff_.use_all_ram();
  }
}

bool Board::pa8_level() {
  if (options_.int_force != IntForce::kNone) return options_.int_force == IntForce::kHigh;
  sensor_.advance_to(now());
  return !sensor_.interrupt_asserted();  // open drain, pulled up on the board
}

void Board::check_pa8_read(std::uint32_t offset, unsigned size) {
  constexpr unsigned kPa8 = 8;
  if ((offset & ~3U) != 0x08 || !(lane_bits(offset, size) & (1U << kPa8))) return;  // IDR, bit 8
  const GpioPort& a = *gpio_[0];
  const bool pulled_up = a.cnf(kPa8) == 2 && ((a.odr() >> kPa8) & 1U);
  if (a.mode(kPa8) == 0 && !pulled_up) {
    problem(
        "PA8 read with its pull-up off: the sensor's INT is open drain and only pulls low; released, the pin "
        "floats");
  }
}

std::optional<bool> Board::external_level(char port, unsigned pin) {
  if (port == 'A' && pin == 8) {
    // Open drain: low while the sensor (or --int low) pulls it, else the pin's own pull decides.
    if (options_.int_force == IntForce::kLow || (options_.int_force == IntForce::kNone && !pa8_level())) return false;
    return std::nullopt;
  }
  if (port == 'A' && pin == 2) return level_[static_cast<unsigned>(Wire::Usart2Tx)];
  if (port == 'A' && pin == 3) return true;  // the idle receive line of the console adapter
  if (port == 'B' && pin == 8) return i2c1_.wire_level(Wire::Scl);
  if (port == 'B' && pin == 9) return i2c1_.wire_level(Wire::Sda);
  return std::nullopt;
}

void Board::bus_pins_changed() {
  const GpioPort& b = *gpio_[1];
  i2c1_.gpio_drive(b.pulls_low(8), b.pulls_low(9));
  // The sensor pulls its lines low: a pin that drives them high fights it.
  const auto drive = [&b](unsigned pin) {
    if (b.mode(pin) == 0 || (b.cnf(pin) & 1U) != 0) return I2c1Model::PinDrive::OpenDrain;
    return b.cnf(pin) == 0 ? I2c1Model::PinDrive::PushPull : I2c1Model::PinDrive::AlternatePushPull;
  };
  for (const unsigned pin : {8U, 9U}) {
    if (drive(pin) != I2c1Model::PinDrive::OpenDrain) {
      problem(std::string("PB") + std::to_string(pin) + (pin == 8 ? " (SCL)" : " (SDA)") +
              " is a push-pull output on the sensor bus; the bus is open drain and the sensor pulls it low");
    }
  }
  i2c1_.pin_drive(drive(8), drive(9));
  for (const auto& port : gpio_) {
    for (unsigned pin = 0; pin < 16; ++pin) {
      if (port->mode(pin) != 0 && port->cnf(pin) >= 2 && !afio_.alternate_routed(port->name(), pin)) {
        problem(std::string("P") + port->name() + std::to_string(pin) +
                " is an alternate-function output but no peripheral is routed to it (AFIO_MAPR remap)");
      }
    }
  }
}

bool Board::pin_alternate(char port, unsigned pin, bool open_drain) const {
  unsigned n = static_cast<unsigned>(port - 'A');
  return n < gpio_.size() && pin < 16 && gpio_[n]->alternate(pin, open_drain);
}

void Board::clocks_changed() {
  time_.set_hclk(rcc_.hclk_hz());
  flash_.check();
  stop_at_ = time_.cycle_at(stop_ps_);
  recompute_deadline();
}

void Board::wire(Wire w, bool level) {
  level_[static_cast<unsigned>(w)] = level;
  if (wires_) wires_->change(w, level, now());
}

void Board::console(std::uint8_t byte) {
  (void)byte;  // the terminal reads it from the wire
  ++console_bytes_;
}

void Board::terminal_byte(std::uint8_t byte, bool framing_error) {
  if (framing_error) {
    problem("console: framing error: the terminal at " + options_.terminal.text() +
            " sees a low stop bit and reads 0x00");
  }
  if (console_port_) {
    console_port_->write(byte);
  } else {
    console_(byte);
  }
}

std::string Board::at_time() const {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f s", static_cast<double>(now()) / 1e12);
  return buf;
}

void Board::trace(const std::string& line) {
  idle_ticks_.disturb();  // a line a skipped tick would not print
  if (!options_.trace) return;
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "[%.6f s] ", static_cast<double>(now()) / 1e12);
  diag_ << stamp << line << '\n';
}

void Board::problem(const std::string& line) {
  ++problems_;
  idle_ticks_.disturb();
  if (!reported_.insert(line).second) return;  // each kind once
  diag_ << "quillon-sim: problem at " << at_time() << ": " << line << '\n';
  if (options_.strict && !exit_status_) {
    diag_ << "quillon-sim: stopped by --strict at the problem above\n";
    stop(kExitProblem);
  }
}

std::uint32_t Board::ram_word(std::uint32_t address) const {
  std::uint32_t v = 0;
  memory_.read32(address, v);
  return v;
}

// The stack, from _sstack to the initial SP, filled with a byte the firmware
// is unlikely to write, so the deepest the stack went shows at the end.
// Only for --stats: a run without it leaves RAM as it was.
namespace {
constexpr std::uint8_t kStackPaint = 0xA5;
}  // namespace

std::optional<std::pair<std::uint32_t, std::uint32_t>> Board::stack_span() const {
  std::uint32_t top = 0;
  if (!image_.stack_bottom() || !memory_.read32(kFlashAlias, top)) return std::nullopt;
  const std::uint32_t bottom = *image_.stack_bottom();
  if (top <= bottom || memory_.at(bottom, top - bottom) == nullptr) return std::nullopt;
  return std::pair{bottom, top};
}

void Board::paint_stack() {
  const auto span = stack_span();
  if (!span) return;
  auto* p = const_cast<std::uint8_t*>(memory_.at(span->first, span->second - span->first));
  std::memset(p, kStackPaint, span->second - span->first);
}

void Board::print_stack_stats(std::ostream& out) const {
  const auto span = stack_span();
  if (!span) return;
  const std::uint32_t size = span->second - span->first;
  const std::uint8_t* p = memory_.at(span->first, size);
  std::uint32_t untouched = 0;
  while (untouched < size && p[untouched] == kStackPaint) ++untouched;
  out << "stats: stack_bytes=" << size << "\nstats: stack_high_water_bytes=" << size - untouched << '\n';
}

void Board::print_stats(std::ostream& out) const {
  double sim_s = static_cast<double>(now()) / 1e12;
  double hclk = rcc_.hclk_hz();
  char buf[2048];
  int n = std::snprintf(
      buf, sizeof buf,
      "stats: simulated_s=%.6f\nstats: wall_s=%.3f\nstats: speed_ratio=%.1f\nstats: instructions=%" PRIu64
      "\nstats: cycles=%" PRIu64
      "\nstats: sysclk_hz=%u\nstats: hclk_hz=%u\nstats: pclk1_hz=%u\nstats: pclk2_hz=%u"
      "\nstats: flash_latency=%u\nstats: systick_period_cycles=%" PRIu64
      "\nstats: systick_period_us=%.3f"
      "\nstats: systick_wraps=%" PRIu64 "\nstats: exceptions=%" PRIu64 "\nstats: console_bytes=%" PRIu64
      "\nstats: usart2_baud=%.0f\nstats: i2c_transactions=%" PRIu64
      "\nstats: scl_hz=%.0f"
      "\nstats: ff_jumps=%" PRIu64 "\nstats: ff_skipped_cycles=%" PRIu64 "\nstats: ff_idle_proofs=%" PRIu64
      "\nstats: ff_poll_proofs=%" PRIu64 "\nstats: ff_idle_tick_proofs=%" PRIu64 "\nstats: problems=%" PRIu64 "\n",
      sim_s, wall_seconds_, wall_seconds_ > 0 ? sim_s / wall_seconds_ : 0.0, instructions_, time_.cycles().count(),
      rcc_.sysclk_hz(), rcc_.hclk_hz(), rcc_.pclk1_hz(), rcc_.pclk2_hz(), flash_.latency(),
      scs_.systick().measured_period().count(),
      static_cast<double>(scs_.systick().measured_period().count()) * 1e6 / hclk, scs_.systick().wraps(), exceptions_,
      console_bytes_, usart2_.baud(), i2c1_.transactions(), i2c1_.scl_hz(), ff_jumps_, ff_skipped_.count(),
      ff_.idle_hits(), ff_.poll_hits(), idle_ticks_.proofs(), problems_);
  out.write(buf, n > 0 ? std::min<int>(n, sizeof buf - 1) : 0);
  out << "stats: core_starts=" << core_starts_ << '\n';
  print_stack_stats(out);
  const std::uint64_t total = time_.cycles().count();
  snprintf(buf, sizeof buf,
           "stats: sleep_cycles=%" PRIu64 "\nstats: active_share=%.6f\nstats: sleeps_without_dbg_sleep=%" PRIu64
           "\nstats: terminal=%s\nstats: terminal_framing_errors=%" PRIu64 "\n",
           sleep_cycles_.count(),
           total > 0 ? static_cast<double>(total - sleep_cycles_.count()) / static_cast<double>(total) : 1.0,
           sleeps_without_debug_, options_.terminal.text().c_str(), terminal_.framing_errors());
  out << buf;
  out << "stats: ff_compared_ram_bytes=" << ff_.compared_ram_to() - ff_.compared_ram_from() << '\n';
  out << "stats: usart2_rx_frames=" << usart2_.frames_received() << "\nstats: usart2_rx_overruns=" << usart2_.overruns()
      << "\nstats: usart2_rx_ignored=" << usart2_.frames_ignored() << '\n';
  out << "stats: resets=" << resets_ << '\n';
  out << "stats: pc=" << image_.describe(cpu_.pc()) << '\n';
}

}  // namespace quillon::sim
