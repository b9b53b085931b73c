/*
 * Creates the tools the options ask for and attaches each to the board by reference, while this
 * object keeps ownership. The debugger among them is an adapter that passes the board's calls on
 * to the gdb server, translating only the start-up wait and the reason for a stop.
 */
#include "cli/board_tools.h"

#include "cli/gdb_server.h"
#include "cli/scene_commands.h"
#include "cli/serial_pty.h"
#include "cli/vcd_writer.h"
#include "core/board.h"

namespace quillon::sim {

// The gdb server as the board's debugger.
class GdbDebugger final : public Debugger {
 public:
  GdbDebugger(std::uint16_t port, bool wait, Board& board, std::ostream& diag)
      : server_(port, board.cpu(), board.memory(), board, diag), wait_(wait) {}

  // True also when a stop signal ended the wait with no client attached.
  bool hold_start() override {
    if (!wait_) return false;
    server_.wait_for_client();
    return true;
  }
  void poll() override { server_.poll(); }
  void poll_now() override { server_.poll_now(); }
  bool wants_halt(std::uint32_t pc) const override { return server_.wants_halt(pc); }
  bool answers_only(std::uint32_t pc) const override { return server_.answers_only(pc); }
  void halted(std::uint32_t pc) override { server_.halted(pc); }
  bool kill_requested() const override { return server_.kill_requested(); }
  // A fault reaches gdb as SIGSEGV, every other reason as SIGTRAP.
  void report(const std::string& text, Stop why) override {
    server_.report(text, why == Stop::kFault ? GdbServer::kSigSegv : GdbServer::kSigTrap);
  }
  void exited(int status) override { server_.exited(status); }

 private:
  GdbServer server_;
  bool wait_;
};

BoardTools::BoardTools(const Options& options, Board& board, std::ostream& diag) {
  if (!options.vcd.empty()) {
    vcd_ = std::make_unique<VcdWriter>(options.vcd);
    board.attach(*vcd_);
  }
  if (!options.control.empty()) {
    scene_ = std::make_unique<SceneCommands>(options.control, diag);
    board.attach(*scene_);
  }
  if (options.serial_pty) {
    pty_ = std::make_unique<SerialPty>();
    diag << "quillon-sim: console on " << pty_->path() << " (picocom -b " << options.terminal.baud << " --imap lfcrlf "
         << pty_->path() << ")\n"
         << std::flush;
    board.attach(*pty_);
  }
  if (options.gdb_port) {
    gdb_ = std::make_unique<GdbDebugger>(*options.gdb_port, options.gdb_wait, board, diag);
    board.attach(*gdb_);
  }
}

// Defined here because deleting through the unique_ptrs needs the complete tool types, which the
// header only declares.
BoardTools::~BoardTools() = default;

}  // namespace quillon::sim
