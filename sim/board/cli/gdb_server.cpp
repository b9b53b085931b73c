#include "cli/gdb_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/gdb_protocol.h"
#include "sim_types.h"  // SimError

namespace quillon::sim {

bool stop_requested();  // core/board.h: a stop signal came

namespace {

// While gdb holds the core the server waits in slices this long, so a stop
// signal is seen even when it came between two waits.
constexpr int kWaitSliceMs = 50;
// Far beyond the PacketSize the server announces (0x4000).
constexpr std::size_t kMaxPacket = 0x10000;
constexpr const char* kGone = "debugger went away; the firmware runs on";

}  // namespace

GdbServer::GdbServer(std::uint16_t port, Cpu& cpu, Memory& memory, DebugPort& probe, std::ostream& diag)
    : cpu_(cpu), memory_(memory), probe_(probe), diag_(diag) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw SimError(std::string("--gdb: cannot create a socket: ") + std::strerror(errno));
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never reachable from other machines
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 1) != 0) {
    const std::string why = std::strerror(errno);
    ::close(listen_fd_);
    throw SimError("--gdb: cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + why);
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  diag_ << "quillon-sim: gdb server listening on 127.0.0.1:" << port_ << "\n" << std::flush;
}

GdbServer::~GdbServer() {
  if (client_fd_ >= 0) ::close(client_fd_);
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

bool GdbServer::has_breakpoint(std::uint32_t pc) const {
  return std::find(sw_breakpoints_.begin(), sw_breakpoints_.end(), pc) != sw_breakpoints_.end() ||
         std::find(hw_breakpoints_.begin(), hw_breakpoints_.end(), pc) != hw_breakpoints_.end();
}

void GdbServer::rearm() {
  armed_ = client_fd_ >= 0 && (halt_requested_ || stepping_ || !sw_breakpoints_.empty() || !hw_breakpoints_.empty());
}

bool GdbServer::client_gone() {
  if (client_fd_ < 0) return true;
  pollfd p{client_fd_, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) return false;
  char byte = 0;
  const ssize_t n = ::recv(client_fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
}

void GdbServer::accept_client() {
  const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  // A debugger that has just gone away leaves its place to the new one.
  if (client_fd_ >= 0 && client_gone()) drop_client(kGone);
  if (client_fd_ >= 0) {  // one debugger at a time
    static const char kBusy[] = "$E01#a6";
    (void)!::write(fd, kBusy, sizeof kBusy - 1);
    ::close(fd);
    return;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  client_fd_ = fd;
  input_.clear();
  scanned_ = 0;
  no_ack_ = false;
  reply_owed_ = unseen_run_ = packet_while_running_ = stop_pending_ = flash_written_ = false;
  // gdb expects a halted target when it attaches.
  halt_requested_ = true;
  signal_ = kSigTrap;
  stop_kind_.clear();
  diag_ << "quillon-sim: debugger attached\n" << std::flush;
  rearm();
}

void GdbServer::drop_client(const char* why) {
  if (client_fd_ >= 0) ::close(client_fd_);
  client_fd_ = -1;
  sw_breakpoints_.clear();
  hw_breakpoints_.clear();
  halt_requested_ = stepping_ = reply_owed_ = false;
  unseen_run_ = packet_while_running_ = stop_pending_ = false;
  report_.clear();
  rearm();
  diag_ << "quillon-sim: " << why << "\n" << std::flush;
}

void GdbServer::wait_for_client() {
  diag_ << "quillon-sim: waiting for gdb before the first instruction\n" << std::flush;
  while (client_fd_ < 0) {
    if (stop_requested()) return;  // the board sees it and ends the run
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, kWaitSliceMs) < 0) {
      if (errno == EINTR) continue;
      throw SimError(std::string("--gdb: ") + std::strerror(errno));
    }
    if (p.revents & POLLIN) accept_client();
  }
}

void GdbServer::poll_now() {
  pollfd p[2] = {{listen_fd_, POLLIN, 0}, {client_fd_, POLLIN, 0}};
  if (::poll(p, client_fd_ >= 0 ? 2 : 1, 0) <= 0) return;
  // The client first: one that went away is gone before a new one is taken.
  if (client_fd_ >= 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
    char buf[256];
    const ssize_t n = ::recv(client_fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
      drop_client(kGone);
    } else if (n > 0) {
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] == '\x03') {  // Ctrl-C in gdb
          halt_requested_ = true;
          signal_ = kSigInt;
          stop_kind_.clear();
        }
      }
      // Anything else is the start of a packet (gdb's first ones come right
      // after the connection): kept for the halt that follows.
      if (!take_input(buf, static_cast<std::size_t>(n))) drop_client("debugger sent a packet far too long");
      if (unseen_run_ && has_packet()) packet_while_running_ = halt_requested_ = true;
      rearm();
    }
  }
  if (p[0].revents & POLLIN) accept_client();
}

bool GdbServer::take_input(const char* data, std::size_t size) {
  input_.append(data, size);
  return input_.size() <= kMaxPacket + 4;
}

bool GdbServer::has_packet() const {
  const auto start = input_.find('$');
  const auto hash = start == std::string::npos ? std::string::npos : input_.find('#', start);
  return hash != std::string::npos && input_.size() >= hash + 3;
}

void GdbServer::report(const std::string& text, int signal) {
  if (client_fd_ < 0) return;
  if (report_.empty()) signal_ = signal;  // the first reason names the stop
  report_ += "quillon-sim: " + text + "\n";
  halt_requested_ = true;
  stop_kind_.clear();
  rearm();
}

void GdbServer::send_raw(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size() && client_fd_ >= 0) {
    const ssize_t n = ::send(client_fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void GdbServer::send_packet(const std::string& body) {
  unsigned sum = 0;
  for (char c : body) sum += static_cast<unsigned char>(c);
  char tail[4];
  std::snprintf(tail, sizeof tail, "#%02x", sum & 0xFF);
  send_raw("$" + body + tail);
}

void GdbServer::send_output(const std::string& text) { send_packet("O" + gdb::hex_text(text)); }

bool GdbServer::read_packet(std::string& packet) {
  for (;;) {
    // Acks and stray Ctrl-Cs before a packet are skipped.
    const auto start = input_.find('$');
    if (start == std::string::npos) {
      input_.clear();
      scanned_ = 0;
    } else {
      if (start > 0) {
        input_.erase(0, start);
        scanned_ = scanned_ > start ? scanned_ - start : 0;
      }
      // Only the bytes that came since the last look are searched.
      const auto hash = input_.find('#', std::max<std::size_t>(scanned_, 1));
      scanned_ = hash == std::string::npos ? input_.size() : hash;
      if (hash != std::string::npos && input_.size() >= hash + 3) {
        packet = input_.substr(1, hash - 1);
        const std::string sum_text = input_.substr(hash + 1, 2);
        input_.erase(0, hash + 3);
        scanned_ = 0;
        unsigned sum = 0;
        for (char c : packet) sum += static_cast<unsigned char>(c);
        std::uint32_t given = 0;
        const bool good = gdb::parse_hex_number(sum_text, given) && given == (sum & 0xFF);
        if (!no_ack_) send_raw(good ? "+" : "-");
        if (good) return true;
        continue;
      }
      if (hash == std::string::npos && input_.size() > kMaxPacket) {
        drop_client("debugger sent a packet far too long");
        interrupted_ = true;  // already dropped, with its reason
        return false;
      }
    }
    if (!wait_for_input()) return false;
  }
}

bool GdbServer::wait_for_input() {
  for (;;) {
    if (stop_requested()) {
      interrupted_ = true;  // a stop signal to the simulator: the run ends
      return false;
    }
    pollfd p[2] = {{client_fd_, POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    const int ready = ::poll(p, 2, kWaitSliceMs);
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      // A second debugger is told at once that this one holds the core; only
      // once this one has nothing more to say, so that its last packet or its
      // leaving is seen first.
      if (p[1].revents & POLLIN) accept_client();
      continue;
    }
    char buf[4096];
    const ssize_t n = ::recv(client_fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    input_.append(buf, static_cast<std::size_t>(n));
    return true;
  }
}

std::string GdbServer::stop_reply() const {
  char buf[8];
  std::snprintf(buf, sizeof buf, "T%02x", signal_);
  return std::string(buf) + (stop_kind_.empty() ? "" : stop_kind_ + ":;");
}

void GdbServer::halted(std::uint32_t pc) {
  if (client_fd_ < 0) return;
  if (answers_only(pc)) {
    packet_while_running_ = halt_requested_ = false;
    answer_while_running();
    rearm();
    return;
  }
  if (packet_while_running_ && report_.empty()) halt_requested_ = false;  // a breakpoint is the reason
  packet_while_running_ = false;
  if (stepping_) {
    signal_ = kSigTrap;
    stop_kind_.clear();
  }
  if (!halt_requested_ && !stepping_) {  // a breakpoint
    signal_ = kSigTrap;
    stop_kind_ =
        std::find(sw_breakpoints_.begin(), sw_breakpoints_.end(), pc) != sw_breakpoints_.end() ? "swbreak" : "hwbreak";
  }
  halt_requested_ = stepping_ = false;
  if (reply_owed_) {
    send_stop();
    reply_owed_ = false;
  } else if (unseen_run_) {
    stop_pending_ = true;  // gdb learns of it when it next resumes
  } else {
    report_.clear();
  }
  unseen_run_ = false;
  std::string packet;
  interrupted_ = false;
  while (client_fd_ >= 0) {
    if (!read_packet(packet)) {
      if (!interrupted_) drop_client(kGone);
      break;
    }
    if (!handle(packet)) break;
  }
  rearm();
}

void GdbServer::send_stop() {
  if (!report_.empty()) send_output(report_);
  report_.clear();
  send_packet(stop_reply());
}

void GdbServer::answer_while_running() {
  std::string packet;
  interrupted_ = false;
  while (client_fd_ >= 0 && has_packet()) {
    if (!read_packet(packet)) {
      if (!interrupted_) drop_client(kGone);
      return;
    }
    if (!handle(packet)) return;
  }
}

void GdbServer::exited(int status) {
  if (client_fd_ < 0) return;
  if (reply_owed_) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "W%02x", status & 0xFF);
    send_packet(buf);
  }
  ::close(client_fd_);
  client_fd_ = -1;
}

}  // namespace quillon::sim
