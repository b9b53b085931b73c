// The simulated board: core, memory, System Control Space, RCC, flash
// interface, GPIO ports, AFIO, the I2C1 and USART2 models and the TSL2581 on
// the bus. It schedules simulated time, delivers exceptions, fast-forwards
// loops that cannot change, detects a firmware that has stopped for good and
// implements the BoardPort the bus models see.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "core/board_attachments.h"
#include "core/board_config.h"
#include "core/code_map.h"
#include "core/cpu.h"
#include "core/debug_port.h"
#include "core/elf_image.h"
#include "core/fast_forward.h"
#include "core/idle_ticks.h"
#include "core/memory_map.h"
#include "core/peripheral.h"
#include "core/scs.h"
#include "core/sim_time.h"
#include "peripherals/afio.h"
#include "peripherals/dbgmcu.h"
#include "peripherals/flash_acr.h"
#include "peripherals/gpio.h"
#include "peripherals/i2c1_model.h"
#include "peripherals/iwdg.h"
#include "peripherals/rcc.h"
#include "peripherals/terminal.h"
#include "peripherals/usart2_model.h"
#include "tsl2581_model.h"

namespace quillon::sim {

// The I2C faults the configuration plans (applied again after a system reset).
I2cFaults make_i2c_faults(const BoardConfig& config);

// Asks a running board to stop at the next block (safe from a signal handler).
void request_stop();
bool stop_requested();

class Board final : public BoardPort, public DebugPort {
 public:
  using ConsoleSink = std::function<void(std::uint8_t)>;
  // Called where a reader may be waiting on the console: `at_once` at a halt
  // for the debugger and at the end of the run, else when the core sleeps, at
  // a device's turn and at each pacing step. A sink that holds characters
  // back sends them then (at_once: all of them, now).
  using ConsoleFlush = std::function<void(bool at_once)>;

  // Loads the image; throws SimError.
  Board(const BoardConfig& config, ConsoleSink console, std::ostream& diag, ConsoleFlush flush = {});
  ~Board() override;

  // Tools from outside, attached before run() (board_attachments.h); at most
  // one of each kind. A console port takes the console sink's place; a
  // debugger needs BoardConfig::debugger.
  void attach(WireObserver& wires) { wires_ = &wires; }
  void attach(ConsolePort& port) { console_port_ = &port; }
  void attach(SceneInput& scene) { scene_input_ = &scene; }
  void attach(Debugger& debugger);
  // For a debugger: the core and its memory.
  Cpu& cpu() { return cpu_; }
  Memory& memory() { return memory_; }

  // Runs until --time, a stop request, a trap or an error; returns the exit status.
  int run();
  void print_stats(std::ostream& out) const;

  // Changes the scene now (from a SceneInput's poll) and says so on the
  // diagnostic stream with `told`, what asked for it (board_control.cpp).
  void change_scene(const SceneChange& change, const std::string& told);

  // --- BoardPort ---------------------------------------------------------------
  Picoseconds now() const override { return time_.now(); }
  std::uint32_t pclk1_hz() const override { return rcc_.pclk1_hz(); }
  bool apb1_clock_on(unsigned bit) const override { return rcc_.apb1_on(bit); }
  bool pin_alternate(char port, unsigned pin, bool open_drain) const override;
  bool i2c1_remapped() const override { return afio_.i2c1_remapped(); }
  void wire(Wire w, bool level) override;
  void console(std::uint8_t byte) override;  // a frame left USART2
  void trace(const std::string& line) override;
  void problem(const std::string& line) override;

  // --- DebugPort: the gdb server's probe (board_debug.cpp) ---------------------
  std::optional<std::uint32_t> debug_read(std::uint32_t address, unsigned size) override;
  bool debug_write(std::uint32_t address, unsigned size, std::uint32_t value) override;
  void debug_reset() override;
  void code_changed(std::uint32_t address, std::uint32_t size) override;

  // --- inspection for tests -----------------------------------------------------
  Cycles cycles() const { return time_.cycles(); }
  std::uint64_t instructions() const { return instructions_; }
  // Cycles the core spent asleep in WFI.
  Cycles sleep_cycles() const { return sleep_cycles_; }
  std::uint64_t problems() const { return problems_; }
  // Sleeps proven to repeat tick after tick (and skipped).
  std::uint64_t idle_tick_proofs() const { return idle_ticks_.proofs(); }
  const Scs& scs() const { return scs_; }
  const Rcc& rcc() const { return rcc_; }
  std::uint32_t ram_word(std::uint32_t address) const;

 private:
  struct Region {
    Board* board;
    Peripheral* device;
    std::uint32_t base;
    std::uint32_t size;
  };
  struct TrapWatch {
    bool active = false;
    TrapKind kind = TrapKind::kNone;
    int exception = 0;
    std::uint32_t address = 0;
    Picoseconds since = 0;
    Cycles confirm_at = kNeverCycle;
  };

  // wiring (board.cpp)
  void map_regions();
  void map_device(std::uint32_t base, std::uint32_t size, Peripheral* device);
  std::optional<bool> external_level(char port, unsigned pin);
  bool pa8_level();
  // A read of GPIOA_IDR while PA8 is an input without its pull-up.
  void check_pa8_read(std::uint32_t offset, unsigned size);
  // The terminal's character, or 0x00 for a framing error.
  void terminal_byte(std::uint8_t byte, bool framing_error);
  void clocks_changed();
  // The sensor bus pins: GPIO output stage onto the wires, and AF routing.
  void bus_pins_changed();

  // time and events (board_events.cpp)
  void sync_devices();
  // Sets the SysTick exception pending for any wrap up to the current cycle.
  void catch_up_tick();
  // The stack's span [_sstack, initial SP), when the image names it.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> stack_span() const;
  void paint_stack();
  void print_stack_stats(std::ostream& out) const;
  void stop_if_wires_failed();
  void collect_edges();
  Picoseconds next_device_event() const;  // the earliest, kNever for none
  // Entered in the middle of a block: what it ran so far may have changed the masks.
  void mid_block() {
    if (block_writes_masks_) cpu_.forget_masks();
  }
  void service();
  void recompute_deadline();
  // The first cycle at which a device, the tick or the trap watch can change anything.
  Cycles next_change() const;
  void pace();

  // execution (board_run.cpp, board_loop.cpp)
  static void on_block(uc_engine* uc, std::uint64_t address, std::uint32_t size, void* self);
  // Under a debugger only: before each instruction (board_debug.cpp).
  static void on_code(uc_engine* uc, std::uint64_t address, std::uint32_t size, void* self);
  void debug_halt(std::uint32_t pc);
  // The mapped peripheral block holding `address`, or nullptr.
  Region* region_at(std::uint32_t address) const;
  // A peripheral register as the core's next read would see it, for a loop
  // proof: no side effect, no catch-up of the models.
  std::optional<std::uint32_t> register_as_read_next(std::uint32_t address, unsigned size) const;
  // After a reset by the debugger: flash that no longer holds the image the
  // run started with leaves its symbols (names, traps, stack) behind.
  void check_image_still_loaded();
  void debug_report(const std::string& text, Debugger::Stop why);
  // Loop proofs compare only the image's RAM while nothing writes elsewhere (board.cpp).
  void limit_compared_ram();
  static constexpr std::uint32_t kRamPage = 1024;
  static std::uint32_t compared_ram_end(const ElfImage& image, const Memory& memory);
  // Code about to run at `address` in the device-mapped rest of RAM: the rest
  // becomes plain RAM (true), so the fetch can be retried.
  bool rest_of_ram_runs(std::uint32_t address);
  static std::uint64_t rest_of_ram_read(uc_engine* uc, std::uint64_t offset, unsigned size, void* self);
  static void rest_of_ram_write(uc_engine* uc, std::uint64_t offset, unsigned size, std::uint64_t value, void* self);
  // An exception frame the host stacked at the current SP.
  void frame_stacked();
  // WFI handled before it executes, so the core need not stop and restart for
  // every sleep (board_loop.cpp).
  void hook_wfi_instructions();
  static void on_wfi(uc_engine* uc, std::uint64_t address, std::uint32_t size, void* self);
  // System reset (board_reset.cpp): asked for from inside the core's run,
  // carried out between two runs of the core. `flags` are RCC_CSR's.
  void request_reset(std::uint32_t flags, const std::string& why);
  void system_reset();
  // The settings page (flash_settings.cpp): mapped for the FPEC, kept in
  // --flash-state between runs.
  void map_settings_page();
  void load_flash_state();
  void save_flash_state() const;
  static std::uint64_t settings_page_read(uc_engine* uc, std::uint64_t offset, unsigned size, void* self);
  static void settings_page_write(uc_engine* uc, std::uint64_t offset, unsigned size, std::uint64_t value, void* self);
  // USART2's interrupt line into the NVIC: pending while high and not active.
  void update_irqs();
  // --type: the next text due on the console's RX (kNever when none is left),
  // and sending what is due (board_reset.cpp keeps both beside the reset).
  Picoseconds next_typed() const;
  void type_due();
  // A live scene input, polled now and then (board_control.cpp).
  void poll_control();
  static void on_interrupt(uc_engine* uc, std::uint32_t intno, void* self);
  static bool on_unmapped(uc_engine* uc, uc_mem_type type, std::uint64_t address, int size, std::int64_t value,
                          void* self);
  static std::uint64_t mmio_read(uc_engine* uc, std::uint64_t offset, unsigned size, void* region);
  static void mmio_write(uc_engine* uc, std::uint64_t offset, unsigned size, std::uint64_t value, void* region);
  static std::uint64_t scs_read(uc_engine* uc, std::uint64_t offset, unsigned size, void* self);
  static void scs_write(uc_engine* uc, std::uint64_t offset, unsigned size, std::uint64_t value, void* self);
  void block(std::uint32_t address, std::uint32_t size);
  bool try_deliver(std::uint32_t return_address);
  bool fast_forward(std::uint32_t address, Cycles period);
  // At a WFI about to sleep: skips the ticks the sleep is proven to repeat
  // unchanged, up to the last one before anything else can happen.
  void skip_idle_ticks(std::uint32_t pc);
  // The proven loop at `address` can never be left: reports it stuck.
  bool repeats_for_ever(std::uint32_t address);
  void watch_trap(TrapKind kind, std::uint32_t address);
  // Exception entry through the vector table, counted; an even vector faults.
  // False, with the run stopped as a lock-up, when the frame cannot be stacked.
  bool enter_exception(int exc, std::uint32_t return_address, const Cpu::EntryState& state);
  void check_vector(int exc, std::uint32_t vector);
  // Some exception can pre-empt at `masks` now or later (the tick).
  bool can_be_interrupted(const CoreMasks& masks) const;
  void raise_fault(int fault, std::uint32_t cfsr_bits, std::uint32_t bfar, std::uint32_t return_address);
  void undefined_instruction(std::uint32_t pc);
  void after_stop(uc_err err);
  void sleep_until_wake();
  void stop(ExitStatus status);
  void stuck();
  std::string at_time() const;

  void flush_console(bool at_once) {
    if (console_flush_) console_flush_(at_once);
  }

  BoardConfig options_;
  ConsoleSink console_;
  ConsoleFlush console_flush_;
  std::ostream& diag_;
  Memory memory_;
  ElfImage image_;
  CodeMap code_map_;
  std::uint32_t rest_of_ram_from_;  // RAM offset where the device-mapped rest begins (kRamSize: none)
  Cpu cpu_;
  SimTime time_;
  Scs scs_;
  Tsl2581Model sensor_;
  Rcc rcc_;
  FlashAcr flash_;
  FlashProgram fpec_;
  Afio afio_;
  Dbgmcu dbgmcu_;
  std::vector<std::unique_ptr<GpioPort>> gpio_;  // A, B, C, D
  I2c1Model i2c1_;
  Usart2Model usart2_;
  Iwdg iwdg_;
  Terminal terminal_;
  FastForward ff_;
  IdleTicks idle_ticks_;
  WireObserver* wires_ = nullptr;
  Debugger* debugger_ = nullptr;
  ConsolePort* console_port_ = nullptr;
  unsigned console_poll_ = 0;
  SceneInput* scene_input_ = nullptr;
  unsigned scene_poll_ = 0;
  std::vector<std::uint8_t>
      image_flash_;  // under a debugger: flash as the image left it, for check_image_still_loaded()
  std::vector<std::unique_ptr<Region>> regions_;
  std::vector<uc_hook> hooks_;

  Cycles deadline_{};
  Cycles stop_at_ = kNeverCycle;
  Picoseconds stop_ps_ = kNever;
  Cycles pace_at_ = kNeverCycle;
  std::uint64_t instructions_ = 0;
  std::uint64_t exceptions_ = 0;
  std::uint64_t core_starts_ = 0;
  std::uint64_t ff_jumps_ = 0;
  Cycles ff_skipped_{};
  Cycles sleep_cycles_{};
  std::uint64_t sleeps_without_debug_ = 0;  // WFI with DBGMCU_CR.DBG_SLEEP clear
  std::uint64_t console_bytes_ = 0;
  std::uint64_t problems_ = 0;
  std::set<std::string> reported_;
  bool level_[4] = {true, true, true, true};  // SCL, SDA, TX, PA8
  std::vector<Edge> edge_buffer_;             // collect_edges(), kept to spare an allocation per access
  TrapWatch trap_;
  std::uint32_t reset_flags_ = 0;  // a system reset asked for (its RCC_CSR flags), 0: none
  std::uint64_t resets_ = 0;
  std::size_t typed_next_ = 0;  // options_.typed sent so far
  std::optional<ExitStatus> exit_status_;
  bool fault_pending_ = false;  // set by on_unmapped, consumed after uc_emu_start
  std::uint32_t fault_address_ = 0;
  bool fault_write_ = false;
  std::uint32_t last_block_end_ = 0;  // a hint instruction stops the core there
  bool block_writes_masks_ = true;    // the running block holds a CPS or MSR
  std::chrono::steady_clock::time_point wall_start_;
  double wall_seconds_ = 0;
};

}  // namespace quillon::sim
