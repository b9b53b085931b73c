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

#include "sim_types.h"  // SimError

namespace quillon::sim {

bool stop_requested();  // core/board.h: a stop signal came

namespace {

// While gdb holds the core the server waits in slices this long, so a stop
// signal is seen even when it came between two waits.
constexpr int kWaitSliceMs = 50;
// Far beyond the PacketSize the server announces (0x4000).
constexpr std::size_t kMaxPacket = 0x10000;

// Register numbers of the target description below, in 'g' packet order.
constexpr int kRegIds[] = {
    UC_ARM_REG_R0,  UC_ARM_REG_R1,      UC_ARM_REG_R2,      UC_ARM_REG_R3,        UC_ARM_REG_R4,     UC_ARM_REG_R5,
    UC_ARM_REG_R6,  UC_ARM_REG_R7,      UC_ARM_REG_R8,      UC_ARM_REG_R9,        UC_ARM_REG_R10,    UC_ARM_REG_R11,
    UC_ARM_REG_R12, UC_ARM_REG_SP,      UC_ARM_REG_LR,      UC_ARM_REG_PC,        UC_ARM_REG_XPSR,   UC_ARM_REG_MSP,
    UC_ARM_REG_PSP, UC_ARM_REG_PRIMASK, UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK, UC_ARM_REG_CONTROL};
constexpr unsigned kRegCount = sizeof kRegIds / sizeof kRegIds[0];
constexpr unsigned kPcReg = 15, kXpsrReg = 16;
constexpr const char* kGone = "debugger went away; the firmware runs on";

constexpr const char* kTargetXml =
    "<?xml version=\"1.0\"?>"
    "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">"
    "<target version=\"1.0\"><architecture>arm</architecture>"
    "<feature name=\"org.gnu.gdb.arm.m-profile\">"
    "<reg name=\"r0\" bitsize=\"32\" regnum=\"0\"/><reg name=\"r1\" bitsize=\"32\"/>"
    "<reg name=\"r2\" bitsize=\"32\"/><reg name=\"r3\" bitsize=\"32\"/><reg name=\"r4\" bitsize=\"32\"/>"
    "<reg name=\"r5\" bitsize=\"32\"/><reg name=\"r6\" bitsize=\"32\"/><reg name=\"r7\" bitsize=\"32\"/>"
    "<reg name=\"r8\" bitsize=\"32\"/><reg name=\"r9\" bitsize=\"32\"/><reg name=\"r10\" bitsize=\"32\"/>"
    "<reg name=\"r11\" bitsize=\"32\"/><reg name=\"r12\" bitsize=\"32\"/>"
    "<reg name=\"sp\" bitsize=\"32\" type=\"data_ptr\"/><reg name=\"lr\" bitsize=\"32\"/>"
    "<reg name=\"pc\" bitsize=\"32\" type=\"code_ptr\"/><reg name=\"xpsr\" bitsize=\"32\"/>"
    "</feature>"
    "<feature name=\"org.gnu.gdb.arm.m-system\">"
    "<reg name=\"msp\" bitsize=\"32\" type=\"data_ptr\"/><reg name=\"psp\" bitsize=\"32\" type=\"data_ptr\"/>"
    "</feature>"
    "<feature name=\"org.quillon.cortex-m3.masks\">"
    "<reg name=\"primask\" bitsize=\"32\" group=\"system\"/><reg name=\"basepri\" bitsize=\"32\" group=\"system\"/>"
    "<reg name=\"faultmask\" bitsize=\"32\" group=\"system\"/><reg name=\"control\" bitsize=\"32\" group=\"system\"/>"
    "</feature></target>";

const char kHex[] = "0123456789abcdef";

std::string hex_bytes(const std::uint8_t* p, std::size_t n) {
  std::string out;
  out.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    out += kHex[p[i] >> 4];
    out += kHex[p[i] & 15];
  }
  return out;
}

// Little-endian, as the target sends its registers.
std::string hex_word(std::uint32_t v) {
  std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                       static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
  return hex_bytes(b, 4);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool parse_hex_bytes(const std::string& text, std::vector<std::uint8_t>& out) {
  if (text.size() % 2 != 0) return false;
  out.clear();
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = hex_digit(text[i]), lo = hex_digit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return true;
}

bool parse_hex_number(const std::string& text, std::uint32_t& value) {
  if (text.empty() || text.size() > 8) return false;
  value = 0;
  for (char c : text) {
    int d = hex_digit(c);
    if (d < 0) return false;
    value = value << 4 | static_cast<std::uint32_t>(d);
  }
  return true;
}

std::uint32_t le_word(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// "addr,length" of m, M, Z and z packets.
bool parse_address_length(const std::string& text, std::uint32_t& address, std::uint32_t& length) {
  const auto comma = text.find(',');
  return comma != std::string::npos && parse_hex_number(text.substr(0, comma), address) &&
         parse_hex_number(text.substr(comma + 1), length);
}

}  // namespace

GdbServer::GdbServer(std::uint16_t port, Cpu& cpu, Memory& memory, std::ostream& diag)
    : cpu_(cpu), memory_(memory), diag_(diag) {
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
  reply_owed_ = false;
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
      rearm();
    }
  }
  if (p[0].revents & POLLIN) accept_client();
}

bool GdbServer::take_input(const char* data, std::size_t size) {
  input_.append(data, size);
  return input_.size() <= kMaxPacket + 4;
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
        const bool good = parse_hex_number(sum_text, given) && given == (sum & 0xFF);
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
    if (!report_.empty()) {
      send_packet("O" + hex_bytes(reinterpret_cast<const std::uint8_t*>(report_.data()), report_.size()));
    }
    send_packet(stop_reply());
    reply_owed_ = false;
  }
  report_.clear();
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

std::string GdbServer::read_registers() const {
  std::string out;
  for (unsigned n = 0; n < kRegCount; ++n) {
    std::uint32_t v = cpu_.reg(kRegIds[n]);
    out += hex_word(v);
  }
  return out;
}

bool GdbServer::write_register(unsigned n, std::uint32_t value) {
  if (n >= kRegCount) return false;
  if (n == kPcReg) value |= 1U;  // the core stays in Thumb state, as the M3 always is
  if (n >= kXpsrReg) {
    cpu_.set_system_reg(kRegIds[n], value);
  } else {
    cpu_.set_reg(kRegIds[n], value);
  }
  return true;
}

std::string GdbServer::read_memory(std::uint32_t address, std::uint32_t length) const {
  // Flash, its boot alias and RAM; peripheral registers are not read, since
  // reading one can change it (a status flag cleared by the read).
  std::string out;
  for (std::uint32_t i = 0; i < length; ++i) {
    const std::uint8_t* p = memory_.at(address + i, 1);
    if (p == nullptr) break;
    out += hex_bytes(p, 1);
  }
  return out.empty() && length != 0 ? "E01" : out;
}

bool GdbServer::write_memory(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
  const auto size = static_cast<std::uint32_t>(bytes.size());
  if (size == 0) return true;
  const std::uint8_t* p = memory_.at(address, size);
  if (p == nullptr) return false;
  std::memcpy(const_cast<std::uint8_t*>(p), bytes.data(), size);
  if (memory_.in_flash(address)) {
    // Code may have been translated from these bytes: drop it (both mappings).
    const std::uint32_t offset = address < kFlashSize ? address : address - kFlashBase;
    uc_ctl_remove_cache(cpu_.uc(), kFlashBase + offset, kFlashBase + offset + size);
    uc_ctl_remove_cache(cpu_.uc(), kFlashAlias + offset, kFlashAlias + offset + size);
  }
  return true;
}

bool GdbServer::handle(const std::string& packet) {
  if (packet.empty()) {
    send_packet("");
    return true;
  }
  const char cmd = packet[0];
  const std::string args = packet.substr(1);
  std::uint32_t address = 0, length = 0;
  switch (cmd) {
    case '?': send_packet(stop_reply()); return true;
    case 'g': send_packet(read_registers()); return true;
    case 'G': {
      std::vector<std::uint8_t> bytes;
      if (!parse_hex_bytes(args, bytes) || bytes.size() < std::size_t{4} * 16) {
        send_packet("E01");
        return true;
      }
      for (std::size_t n = 0; n < kRegCount && 4 * n + 4 <= bytes.size(); ++n) {
        write_register(static_cast<unsigned>(n), le_word(&bytes[4 * n]));
      }
      send_packet("OK");
      return true;
    }
    case 'p': {
      if (!parse_hex_number(args, address)) {
        send_packet("E01");
      } else {
        send_packet(address < kRegCount ? hex_word(cpu_.reg(kRegIds[address])) : "E00");
      }
      return true;
    }
    case 'P': {
      const auto eq = args.find('=');
      std::vector<std::uint8_t> bytes;
      if (eq == std::string::npos || !parse_hex_number(args.substr(0, eq), address) ||
          !parse_hex_bytes(args.substr(eq + 1), bytes) || bytes.size() != 4 ||
          !write_register(address, le_word(bytes.data()))) {
        send_packet("E01");
      } else {
        send_packet("OK");
      }
      return true;
    }
    case 'm':
      if (!parse_address_length(args, address, length) || length > 0x4000) {
        send_packet("E01");
      } else {
        send_packet(read_memory(address, length));
      }
      return true;
    case 'M': {
      const auto colon = args.find(':');
      std::vector<std::uint8_t> bytes;
      if (colon == std::string::npos || !parse_address_length(args.substr(0, colon), address, length) ||
          !parse_hex_bytes(args.substr(colon + 1), bytes) || bytes.size() != length || !write_memory(address, bytes)) {
        send_packet("E01");
      } else {
        send_packet("OK");
      }
      return true;
    }
    case 'Z':
    case 'z': {
      // Z0 software, Z1 hardware breakpoint: both halt before the instruction.
      const auto comma = args.find(',');
      const char type = args.empty() ? '?' : args[0];
      std::uint32_t kind = 0;
      if ((type != '0' && type != '1') || comma == std::string::npos ||
          !parse_address_length(args.substr(comma + 1), address, kind)) {
        send_packet("");  // watchpoints are not supported
        return true;
      }
      auto& list = type == '0' ? sw_breakpoints_ : hw_breakpoints_;
      address &= ~1U;
      auto it = std::find(list.begin(), list.end(), address);
      if (cmd == 'Z' && it == list.end()) list.push_back(address);
      if (cmd == 'z' && it != list.end()) list.erase(it);
      send_packet("OK");
      return true;
    }
    case 'c':
    case 's':
    case 'C':
    case 'S': {
      // An address to resume at ("c addr"); a signal to deliver ("C sig") is ignored.
      if ((cmd == 'c' || cmd == 's') && !args.empty() && parse_hex_number(args, address)) {
        write_register(kPcReg, address);
      }
      stepping_ = cmd == 's' || cmd == 'S';
      reply_owed_ = true;
      return false;
    }
    case 'D':
      send_packet("OK");
      drop_client("debugger detached; the firmware runs on");
      return false;
    case 'k':
      kill_requested_ = true;
      drop_client("debugger killed the run");
      return false;
    case 'H':
    case 'T': send_packet("OK"); return true;
    case 'q':
      if (packet.rfind("qSupported", 0) == 0) {
        send_packet("PacketSize=4000;qXfer:features:read+;swbreak+;hwbreak+;QStartNoAckMode+");
      } else if (packet.rfind("qXfer:features:read:target.xml:", 0) == 0) {
        const std::string range = packet.substr(std::strlen("qXfer:features:read:target.xml:"));
        const std::string xml = kTargetXml;
        if (!parse_address_length(range, address, length)) {
          send_packet("E01");
        } else if (address >= xml.size()) {
          send_packet("l");
        } else {
          const std::string part = xml.substr(address, length);
          send_packet((address + part.size() >= xml.size() ? "l" : "m") + part);
        }
      } else if (packet == "qAttached") {
        send_packet("1");
      } else if (packet == "qC") {
        send_packet("QC1");
      } else if (packet == "qfThreadInfo") {
        send_packet("m1");
      } else if (packet == "qsThreadInfo") {
        send_packet("l");
      } else if (packet.rfind("qSymbol", 0) == 0) {
        send_packet("OK");
      } else {
        send_packet("");
      }
      return true;
    case 'Q':
      if (packet == "QStartNoAckMode") {
        send_packet("OK");
        no_ack_ = true;
      } else {
        send_packet("");
      }
      return true;
    default: send_packet(""); return true;  // not supported: gdb falls back (X to M, vCont to c and s)
  }
}

}  // namespace quillon::sim
