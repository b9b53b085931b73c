// A gdb remote-protocol server for the simulated core, on the loopback
// interface. gdb-multiarch attaches with `target remote :PORT` and sees the
// Cortex-M registers (r0-r12, sp, lr, pc, xpsr, msp, psp, primask, basepri,
// faultmask, control), reads and writes flash, RAM and the peripheral
// registers (reads without side effects), sets software and hardware
// breakpoints, steps, continues and interrupts with Ctrl-C. As a debug probe
// does, it offers the chip's memory map, so gdb's `load` programs flash and
// the chip resets after it, and `monitor reset [halt]`.
//
// The board calls in at instruction boundaries: `wants_halt` from a code
// hook, then `halted`, which talks to gdb until it resumes. Everything runs
// on the simulator's one thread; while gdb holds the core, simulated time
// stands still. The connection and the halts are in gdb_server.cpp, the
// answer to each kind of packet in gdb_packets.cpp.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "core/cpu.h"
#include "core/debug_port.h"
#include "core/memory_map.h"

namespace quillon::sim {

class GdbServer {
 public:
  // gdb's signal numbers in stop replies.
  static constexpr int kSigInt = 2, kSigTrap = 5, kSigSegv = 11;

  // Listens on 127.0.0.1:`port` (0: any free port) and says where on `diag`.
  // Throws SimError when the port cannot be had.
  GdbServer(std::uint16_t port, Cpu& cpu, Memory& memory, DebugPort& probe, std::ostream& diag);
  ~GdbServer();
  GdbServer(const GdbServer&) = delete;
  GdbServer& operator=(const GdbServer&) = delete;

  std::uint16_t port() const { return port_; }
  // Blocks until a debugger connects; the core halts before its next instruction.
  void wait_for_client();
  // While the core runs, at every block: now and then takes a new connection
  // or a Ctrl-C from gdb (a system call each time would slow the core).
  void poll() {
    if (++poll_countdown_ < (unseen_run_ ? kPollEveryUnseen : kPollEvery)) return;
    poll_countdown_ = 0;
    poll_now();
  }
  void poll_now();
  // Before each instruction, while a debugger is attached.
  bool wants_halt(std::uint32_t pc) const { return armed_ && (halt_requested_ || stepping_ || has_breakpoint(pc)); }
  // The stop at `pc` only answers packets gdb sent while the core runs (after
  // `monitor reset`), as a probe reads memory without halting the core.
  bool answers_only(std::uint32_t pc) const { return packet_while_running_ && report_.empty() && !has_breakpoint(pc); }
  // The core is halted before the instruction at `pc`: serves gdb until it
  // resumes, detaches or goes away.
  void halted(std::uint32_t pc);
  // Something gdb should stop for (the firmware trapped, a fault): shown in
  // gdb, then the core halts before its next instruction with `signal`.
  void report(const std::string& text, int signal);
  // The run ended with this exit status: gdb sees the inferior exit.
  void exited(int status);
  // gdb asked to kill the inferior: the run should end.
  bool kill_requested() const { return kill_requested_; }

 private:
  static constexpr unsigned kPollEvery = 4096;  // blocks
  // While gdb waits for an answer and the core runs on: answered promptly.
  static constexpr unsigned kPollEveryUnseen = 16;
  bool has_breakpoint(std::uint32_t pc) const;
  // The client has closed its end (checked without taking its bytes).
  bool client_gone();
  void accept_client();
  void drop_client(const char* why);
  void rearm();
  // Reads one packet (blocking); false when the connection ends or a stop
  // signal came (interrupted_).
  bool read_packet(std::string& packet);
  // Waits for more of the client's bytes, answering other debuggers meanwhile.
  bool wait_for_input();
  // Bytes that came while the core ran; false when they pass any packet's size.
  bool take_input(const char* data, std::size_t size);
  // input_ holds a whole packet.
  bool has_packet() const;
  // While gdb believes the core halted and it runs (after `monitor reset`):
  // the packets that have come, answered between two instructions.
  void answer_while_running();
  // The stop reply, after what was reported for it.
  void send_stop();
  void send_packet(const std::string& body);
  void send_raw(const std::string& bytes);
  void send_output(const std::string& text);  // shown on gdb's console (O packets)
  // Answers one packet; false when the core should resume (gdb_packets.cpp).
  bool handle(const std::string& packet);
  // One kind of packet each; `args` follows the packet's first character.
  bool on_stop_query(char cmd, const std::string& args);
  bool on_read_registers(char cmd, const std::string& args);
  bool on_write_registers(char cmd, const std::string& args);
  bool on_read_register(char cmd, const std::string& args);
  bool on_write_register(char cmd, const std::string& args);
  bool on_read_memory(char cmd, const std::string& args);
  bool on_write_memory(char cmd, const std::string& args);
  bool on_breakpoint(char cmd, const std::string& args);
  bool on_resume(char cmd, const std::string& args);
  bool on_detach(char cmd, const std::string& args);
  bool on_kill(char cmd, const std::string& args);
  bool on_query(char cmd, const std::string& args);
  bool on_set(char cmd, const std::string& args);
  bool on_flash(char cmd, const std::string& args);
  // qXfer reads of a document: "offset,length" of it.
  void send_document(const std::string& document, const std::string& range);
  // `monitor TEXT` (qRcmd); false when the core should run.
  bool monitor(const std::string& command);
  std::string stop_reply() const;
  std::string read_registers() const;
  bool write_register(unsigned n, std::uint32_t value);
  // Flash and RAM from the buffers, peripheral registers from the probe.
  std::string read_memory(std::uint32_t address, std::uint32_t length);
  bool write_memory(std::uint32_t address, const std::vector<std::uint8_t>& bytes);

  Cpu& cpu_;
  Memory& memory_;
  DebugPort& probe_;
  std::ostream& diag_;
  int listen_fd_ = -1;
  int client_fd_ = -1;
  std::uint16_t port_ = 0;
  std::string input_;        // bytes received and not yet taken
  std::size_t scanned_ = 0;  // input_ searched this far for the end of a packet
  bool no_ack_ = false;
  bool armed_ = false;  // any reason to look at instructions
  bool halt_requested_ = false;
  bool stepping_ = false;
  bool reply_owed_ = false;  // gdb waits for a stop reply (after c, s or Ctrl-C)
  bool kill_requested_ = false;
  bool flash_written_ = false;  // by vFlashWrite since the last vFlashDone
  // After `monitor reset` the core runs while gdb believes it halted, as on
  // a probe; a packet is answered at the next instruction, and a stop meanwhile
  // (breakpoint, trap) is gdb's reply when it next continues.
  bool unseen_run_ = false;
  bool packet_while_running_ = false;
  bool stop_pending_ = false;
  bool interrupted_ = false;  // a signal ended the wait for gdb's next packet
  int signal_ = kSigTrap;
  std::string stop_kind_;  // "swbreak", "hwbreak" or empty
  std::string report_;     // text for gdb's console before the stop reply
  std::vector<std::uint32_t> sw_breakpoints_, hw_breakpoints_;
  unsigned poll_countdown_ = 0;
};

}  // namespace quillon::sim
