// The packets the gdb server answers, one function each, and the documents
// it offers: the target description, the chip's memory map and the monitor
// commands.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "cli/gdb_protocol.h"
#include "cli/gdb_server.h"

namespace quillon::sim {
namespace {

using gdb::hex_bytes;
using gdb::hex_word;
using gdb::le_word;
using gdb::parse_address_length;
using gdb::parse_hex_bytes;
using gdb::parse_hex_number;

// Register numbers of the target description below, in 'g' packet order.
constexpr int kRegIds[] = {
    UC_ARM_REG_R0,  UC_ARM_REG_R1,      UC_ARM_REG_R2,      UC_ARM_REG_R3,        UC_ARM_REG_R4,     UC_ARM_REG_R5,
    UC_ARM_REG_R6,  UC_ARM_REG_R7,      UC_ARM_REG_R8,      UC_ARM_REG_R9,        UC_ARM_REG_R10,    UC_ARM_REG_R11,
    UC_ARM_REG_R12, UC_ARM_REG_SP,      UC_ARM_REG_LR,      UC_ARM_REG_PC,        UC_ARM_REG_XPSR,   UC_ARM_REG_MSP,
    UC_ARM_REG_PSP, UC_ARM_REG_PRIMASK, UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK, UC_ARM_REG_CONTROL};
constexpr unsigned kRegCount = sizeof kRegIds / sizeof kRegIds[0];
// Positions in kRegIds. From kXpsrReg on, write_register uses the system register call instead of
// the plain one.
constexpr unsigned kPcReg = 15, kXpsrReg = 16;
constexpr std::uint32_t kMaxRead = 0x4000;  // the PacketSize announced, in bytes of memory

// Only r0 states its number; gdb counts on from there, so the order here must match kRegIds: 17
// core registers, then msp and psp, then the four masks, 23 in all. An entry added to one list
// alone shifts every register after it.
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

constexpr std::uint32_t kFlashPage = 0x400;  // the erase unit of the F103RB's flash
constexpr std::uint32_t kPeripheralsBase = 0x4000'0000, kPeripheralsSize = 0x2000'0000;
constexpr std::uint32_t kPpbBase = 0xE000'0000, kPpbSize = 0x10'0000;  // private peripheral bus: the SCS

// What gdb may touch: flash (written by `load` through vFlash packets), its
// boot alias, RAM, the peripheral and the private peripheral buses. The
// server answers an error for what is not modelled there.
std::string memory_map_xml() {
  // snprintf cuts the text at 639 characters, so the buffer has to grow when regions are added.
  char xml[640];
  std::snprintf(xml, sizeof xml,
                "<?xml version=\"1.0\"?><memory-map>"
                "<memory type=\"rom\" start=\"0x%x\" length=\"0x%x\"/>"
                "<memory type=\"flash\" start=\"0x%x\" length=\"0x%x\"><property name=\"blocksize\">0x%x</property>"
                "</memory>"
                "<memory type=\"ram\" start=\"0x%x\" length=\"0x%x\"/>"
                "<memory type=\"ram\" start=\"0x%x\" length=\"0x%x\"/>"
                "<memory type=\"ram\" start=\"0x%x\" length=\"0x%x\"/>"
                "</memory-map>",
                kFlashAlias, kFlashSize, kFlashBase, kFlashSize, kFlashPage, kRamBase, kRamSize, kPeripheralsBase,
                kPeripheralsSize, kPpbBase, kPpbSize);
  return xml;
}

// Answers that never change.
struct FixedReply {
  const char* packet;
  bool prefix;  // the packet starts with it (else: is it)
  const char* reply;
};
// The PacketSize value is hexadecimal and has to agree with kMaxRead.
constexpr FixedReply kFixedReplies[] = {
    {"qSupported", true,
     "PacketSize=4000;qXfer:features:read+;qXfer:memory-map:read+;swbreak+;hwbreak+;QStartNoAckMode+"},
    {"qAttached", false, "1"},
    {"qC", false, "QC1"},
    {"qfThreadInfo", false, "m1"},
    {"qsThreadInfo", false, "l"},
    {"qSymbol", true, "OK"},
    {"H", true, "OK"},  // one thread: any thread is it
    {"T", true, "OK"},
};

// The first matching entry wins. qC must match whole, or it would also take longer queries such as
// qCRC; qSupported is a prefix because gdb appends its own feature list.
const FixedReply* fixed_reply(const std::string& packet) {
  for (const FixedReply& f : kFixedReplies) {
    if (f.prefix ? packet.rfind(f.packet, 0) == 0 : packet == f.packet) return &f;
  }
  return nullptr;
}

constexpr const char* kMonitorHelp =
    "quillon-sim monitor commands:\n"
    "  monitor reset        system reset of the chip; the firmware runs from its reset vector at once\n"
    "  monitor reset halt   system reset; the core stays halted at the reset vector\n"
    "  monitor help         this list\n"
    "gdb's load writes flash and resets the chip, halted at the reset vector.\n";

// The largest naturally aligned access (4, 2 or 1 bytes) at `address` within `left` bytes.
unsigned access_size(std::uint32_t address, std::uint32_t left) {
  // For 6 bytes at an address ending in 2 this gives 2 first, then 4 at the address ending in 4.
  if (address % 4 == 0 && left >= 4) return 4;
  if (address % 2 == 0 && left >= 2) return 2;
  return 1;
}

// An address below the flash wraps to a huge offset and fails the first test. The length is
// compared with the room left rather than added to the address, so a large length cannot overflow
// past the check. An empty range right at the end passes.
bool in_flash_region(std::uint32_t address, std::uint32_t length) {
  return address - kFlashBase <= kFlashSize && length <= kFlashSize - (address - kFlashBase);
}

}  // namespace

// The first character picks the handler, which gets that character and the rest of the packet
// separately. The result steers the loop in halted(): true reads the next packet with the core
// still halted, false leaves the loop because the core is to run or the client is gone. A handler
// that returns true has sent its reply.
bool GdbServer::handle(const std::string& packet) {
  using Handler = bool (GdbServer::*)(char, const std::string&);
  struct Entry {
    // Each character is a command of its own, so "csCS" stands for four commands that share a
    // handler.
    std::string_view commands;
    Handler handler;
  };
  static constexpr Entry kHandlers[] = {
      {"?", &GdbServer::on_stop_query},    {"g", &GdbServer::on_read_registers}, {"G", &GdbServer::on_write_registers},
      {"p", &GdbServer::on_read_register}, {"P", &GdbServer::on_write_register}, {"m", &GdbServer::on_read_memory},
      {"M", &GdbServer::on_write_memory},  {"Zz", &GdbServer::on_breakpoint},    {"csCS", &GdbServer::on_resume},
      {"D", &GdbServer::on_detach},        {"k", &GdbServer::on_kill},           {"qHT", &GdbServer::on_query},
      {"Q", &GdbServer::on_set},           {"v", &GdbServer::on_flash},
  };
  if (!packet.empty()) {
    for (const Entry& e : kHandlers) {
      if (e.commands.find(packet[0]) != std::string_view::npos) return (this->*e.handler)(packet[0], packet.substr(1));
    }
  }
  send_packet("");  // not supported: gdb falls back (X to M, vCont to c and s)
  return true;
}

bool GdbServer::on_stop_query(char, const std::string&) {
  send_packet(stop_reply());
  return true;
}

bool GdbServer::on_read_registers(char, const std::string&) {
  send_packet(read_registers());
  return true;
}

bool GdbServer::on_write_registers(char, const std::string& args) {
  std::vector<std::uint8_t> bytes;
  // r0 to pc, 64 bytes, are the least accepted. With fewer nothing is written.
  if (!parse_hex_bytes(args, bytes) || bytes.size() < std::size_t{4} * 16) {
    send_packet("E01");
    return true;
  }
  // Writes as many whole words as came, up to kRegCount; the system registers may be left out, and
  // a trailing part of a word is ignored.
  for (std::size_t n = 0; n < kRegCount && 4 * n + 4 <= bytes.size(); ++n) {
    write_register(static_cast<unsigned>(n), le_word(&bytes[4 * n]));
  }
  send_packet("OK");
  return true;
}

bool GdbServer::on_read_register(char, const std::string& args) {
  std::uint32_t n = 0;
  if (!parse_hex_number(args, n)) {
    send_packet("E01");
  } else {
    // A well-formed number outside the table gets E00, an unreadable one E01.
    send_packet(n < kRegCount ? hex_word(cpu_.reg(kRegIds[n])) : "E00");
  }
  return true;
}

bool GdbServer::on_write_register(char, const std::string& args) {
  const auto eq = args.find('=');
  std::uint32_t n = 0;
  std::vector<std::uint8_t> bytes;
  // The write comes last in the chain, so a malformed packet changes nothing. "f=01020008" gives
  // register 15, the pc, the value 0x08000201.
  const bool ok = eq != std::string::npos && parse_hex_number(args.substr(0, eq), n) &&
                  parse_hex_bytes(args.substr(eq + 1), bytes) && bytes.size() == 4 &&
                  write_register(n, le_word(bytes.data()));
  send_packet(ok ? "OK" : "E01");
  return true;
}

bool GdbServer::on_read_memory(char, const std::string& args) {
  std::uint32_t address = 0, length = 0;
  // The limit is checked before any memory is read, as the length comes straight from the packet.
  if (!parse_address_length(args, address, length) || length > kMaxRead) {
    send_packet("E01");
  } else {
    send_packet(read_memory(address, length));
  }
  return true;
}

bool GdbServer::on_write_memory(char, const std::string& args) {
  const auto colon = args.find(':');
  std::uint32_t address = 0, length = 0;
  std::vector<std::uint8_t> bytes;
  // The data must be exactly as long as the packet declares before write_memory is called.
  const bool ok = colon != std::string::npos && parse_address_length(args.substr(0, colon), address, length) &&
                  parse_hex_bytes(args.substr(colon + 1), bytes) && bytes.size() == length &&
                  write_memory(address, bytes);
  send_packet(ok ? "OK" : "E01");
  return true;
}

// Repeating a packet does no harm: a second Z for an address adds no duplicate, and a z for an
// address that is not listed still answers OK.
bool GdbServer::on_breakpoint(char cmd, const std::string& args) {
  // Z0 software, Z1 hardware breakpoint: both halt before the instruction.
  const auto comma = args.find(',');
  const char type = args.empty() ? '?' : args[0];
  std::uint32_t address = 0, kind = 0;
  // In "0,8000100,2" the text after the first comma is parsed as an address and length pair; the
  // second number is the breakpoint kind, which is read but not used.
  if ((type != '0' && type != '1') || comma == std::string::npos ||
      !parse_address_length(args.substr(comma + 1), address, kind)) {
    send_packet("");  // watchpoints are not supported
    return true;
  }
  auto& list = type == '0' ? sw_breakpoints_ : hw_breakpoints_;
  // The lists hold even addresses because has_breakpoint compares them with the pc for equality.
  // 0x8000101 is stored as 0x8000100.
  address &= ~1U;
  auto it = std::find(list.begin(), list.end(), address);
  if (cmd == 'Z' && it == list.end()) list.push_back(address);
  if (cmd == 'z' && it != list.end()) list.erase(it);
  send_packet("OK");
  return true;
}

bool GdbServer::on_resume(char cmd, const std::string& args) {
  // From here on gdb knows about the run, so the next stop is reported to it directly instead of
  // being kept in stop_pending_.
  unseen_run_ = false;
  if (stop_pending_) {  // the core stopped while gdb believed it halted: that is the answer
    // This follows a "monitor reset" whose run has since halted. The core is not resumed: gdb gets
    // the stop it missed, and the loop goes on reading packets.
    stop_pending_ = false;
    send_stop();
    return true;
  }
  // An address to resume at ("c addr"); a signal to deliver ("C sig") is ignored.
  std::uint32_t address = 0;
  // If the address cannot be parsed the pc is left alone and the core resumes where it stands.
  if ((cmd == 'c' || cmd == 's') && !args.empty() && parse_hex_number(args, address)) {
    write_register(kPcReg, address);
  }
  // Both flags are for the next halted() call: stepping_ makes it report SIGTRAP, and reply_owed_
  // makes it send the stop reply. Nothing is sent now, since gdb takes the next reply to c or s as
  // news of a stop.
  stepping_ = cmd == 's' || cmd == 'S';
  reply_owed_ = true;
  return false;
}

bool GdbServer::on_detach(char, const std::string&) {
  // The reply has to go out first, because drop_client closes the socket. It also clears the
  // breakpoints, so none of them halts the firmware once gdb has left.
  send_packet("OK");
  drop_client("debugger detached; the firmware runs on");
  return false;
}

bool GdbServer::on_kill(char, const std::string&) {
  // drop_client leaves this flag set, so the board can still see it through kill_requested() after
  // the connection is closed. No reply is sent.
  kill_requested_ = true;
  drop_client("debugger killed the run");
  return false;
}

bool GdbServer::on_query(char cmd, const std::string& args) {
  const std::string packet = cmd + args;
  static constexpr std::string_view kFeatures = "qXfer:features:read:target.xml:";
  static constexpr std::string_view kMemoryMap = "qXfer:memory-map:read::";
  static constexpr std::string_view kMonitor = "qRcmd,";
  // The fixed table goes first; what it does not hold is matched by prefix, and the rest of the
  // packet is then the requested range or the monitor command.
  if (const FixedReply* f = fixed_reply(packet)) {
    send_packet(f->reply);
  } else if (packet.rfind(kFeatures, 0) == 0) {
    send_document(kTargetXml, packet.substr(kFeatures.size()));
  } else if (packet.rfind(kMemoryMap, 0) == 0) {
    send_document(memory_map_xml(), packet.substr(kMemoryMap.size()));
  } else if (packet.rfind(kMonitor, 0) == 0) {
    std::vector<std::uint8_t> text;
    if (!parse_hex_bytes(packet.substr(kMonitor.size()), text)) {
      send_packet("E01");
    } else {
      // The command arrives as hex, "68656c70" for help. The result is passed up because "monitor
      // reset" lets the core run and so must end the packet loop.
      return monitor(std::string(text.begin(), text.end()));
    }
  } else {
    send_packet("");
  }
  return true;
}

bool GdbServer::on_set(char cmd, const std::string& args) {
  if (cmd + args == "QStartNoAckMode") {
    send_packet("OK");
    // read_packet has already acknowledged this packet; from the next one on it sends neither "+"
    // nor "-".
    no_ack_ = true;
  } else {
    send_packet("");
  }
  return true;
}

// gdb's load, for the flash region of the memory map: erase, write, done.
bool GdbServer::on_flash(char cmd, const std::string& args) {
  const std::string packet = cmd + args;
  std::uint32_t address = 0, length = 0;
  if (packet.rfind("vFlashErase:", 0) == 0) {
    // Only whole pages can be erased: a length of 0x800 clears two, 0x600 is refused. Nothing is
    // changed unless start and length both pass.
    if (!parse_address_length(packet.substr(std::strlen("vFlashErase:")), address, length) ||
        !in_flash_region(address, length) || (address - kFlashBase) % kFlashPage != 0 || length % kFlashPage != 0) {
      send_packet("E01");
      return true;
    }
    // Erased flash reads as ones.
    std::fill_n(memory_.flash.begin() + (address - kFlashBase), length, 0xFF);
    // The bytes were changed behind the core's back, so the probe is told which range of code is
    // different.
    probe_.code_changed(address, length);
    flash_written_ = true;
    send_packet("OK");
  } else if (packet.rfind("vFlashWrite:", 0) == 0) {
    const std::string rest = packet.substr(std::strlen("vFlashWrite:"));
    // The first colon ends the hex address. Later ones belong to the binary data and must stay in
    // it.
    const auto colon = rest.find(':');
    std::vector<std::uint8_t> bytes;
    // The region check uses the unescaped size, since escapes make the packet text longer than the
    // data it carries.
    if (colon == std::string::npos || !parse_hex_number(rest.substr(0, colon), address) ||
        !gdb::unescape_binary(rest.substr(colon + 1), bytes) ||
        !in_flash_region(address, static_cast<std::uint32_t>(bytes.size()))) {
      send_packet("E01");
      return true;
    }
    std::copy(bytes.begin(), bytes.end(), memory_.flash.begin() + (address - kFlashBase));
    probe_.code_changed(address, static_cast<std::uint32_t>(bytes.size()));
    flash_written_ = true;
    send_packet("OK");
  } else if (packet == "vFlashDone") {
    // As a probe does after programming: the chip resets, halted at the new
    // image's reset vector.
    if (flash_written_) probe_.debug_reset();
    // Cleared so that another vFlashDone with nothing erased or written in between does not reset
    // the chip again.
    flash_written_ = false;
    send_packet("OK");
  } else {
    send_packet("");  // vCont and the rest: gdb uses c and s
  }
  return true;
}

// gdb fetches a document in slices: "m" means more follows, "l" marks the last one. For 600 bytes,
// the range "0,200" (hex) returns "m" and 512 bytes, then "200,200" returns "l" and the remaining
// 88. An offset at or past the end gets a bare "l".
void GdbServer::send_document(const std::string& document, const std::string& range) {
  std::uint32_t offset = 0, length = 0;
  if (!parse_address_length(range, offset, length)) {
    send_packet("E01");
  } else if (offset >= document.size()) {
    send_packet("l");
  } else {
    const std::string part = document.substr(offset, length);
    send_packet((offset + part.size() >= document.size() ? "l" : "m") + part);
  }
}

// Text for the user goes out in O packets, which do not finish the command; gdb waits for the OK
// or error after them. The result has the same meaning as in handle().
bool GdbServer::monitor(const std::string& command) {
  if (command == "help") {
    send_output(kMonitorHelp);
  } else if (command == "reset" || command == "reset run") {
    probe_.debug_reset();
    send_output("quillon-sim: system reset; the firmware runs from its reset vector\n");
    send_packet("OK");
    // As on a probe the core runs at once; gdb still believes it halted.
    unseen_run_ = true;
    stop_pending_ = false;
    // poll_now looks for a complete packet only after new bytes arrive. One that is already
    // buffered has to request the halt here, or it would lie unanswered until gdb sent more.
    if (has_packet()) packet_while_running_ = halt_requested_ = true;
    return false;
  } else if (command == "reset halt") {
    probe_.debug_reset();
    // A stop from before the reset no longer describes the core, so the next resume must not be
    // answered with it.
    stop_pending_ = false;
    send_output("quillon-sim: system reset; the core is halted at its reset vector\n");
  } else {
    send_output("quillon-sim: unknown monitor command \"" + command + "\"; \"monitor help\" lists the commands\n");
    send_packet("E01");
    return true;
  }
  send_packet("OK");
  return true;
}

std::string GdbServer::read_registers() const {
  std::string out;
  // Eight hex digits for each register, 184 in all, in the order of the target description.
  for (const int id : kRegIds) out += hex_word(cpu_.reg(id));
  return out;
}

bool GdbServer::write_register(unsigned n, std::uint32_t value) {
  // The register number may come straight from a packet, so it is checked before it indexes the
  // table.
  if (n >= kRegCount) return false;
  if (n == kPcReg) value |= 1U;  // the core stays in Thumb state, as the M3 always is
  if (n >= kXpsrReg) {
    cpu_.set_system_reg(kRegIds[n], value);
  } else {
    cpu_.set_reg(kRegIds[n], value);
  }
  return true;
}

std::string GdbServer::read_memory(std::uint32_t address, std::uint32_t length) {
  std::string out;
  for (std::uint32_t done = 0; done < length;) {
    const std::uint32_t at = address + done;
    // Plain memory is taken one byte at a time, so a read may cross the edge of a region and carry
    // on with whatever lies beyond it.
    if (const std::uint8_t* p = memory_.at(at, 1)) {
      out += hex_bytes(p, 1);
      ++done;
      continue;
    }
    // A peripheral register, read by the probe as the core would read it, minus its side effects.
    const unsigned size = access_size(at, length - done);
    const std::optional<std::uint32_t> value = probe_.debug_read(at, size);
    if (!value) break;  // nothing there: the bytes so far, or an error
    for (unsigned i = 0; i < size; ++i) {
      // Low byte first, as memory holds it: 0x12345678 is sent as 78563412.
      const auto byte = static_cast<std::uint8_t>(*value >> (8 * i));
      out += hex_bytes(&byte, 1);
    }
    done += size;
  }
  // A read that fails part way returns the shorter data, and only one that got nothing is an
  // error. A length of zero gives an empty reply.
  return out.empty() && length != 0 ? "E01" : out;
}

bool GdbServer::write_memory(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
  const auto size = static_cast<std::uint32_t>(bytes.size());
  if (size == 0) return true;
  // The direct copy needs the whole range to lie in modelled memory; otherwise all of it goes
  // through the probe.
  if (const std::uint8_t* p = memory_.at(address, size)) {
    std::memcpy(const_cast<std::uint8_t*>(p), bytes.data(), size);
    // Only flash writes are announced as changed code; writes to RAM are not.
    if (memory_.in_flash(address)) probe_.code_changed(address, size);
    return true;
  }
  // Peripheral registers: each access reaches the register as the core's would.
  for (std::uint32_t done = 0; done < size;) {
    const unsigned n = access_size(address + done, size - done);
    std::uint32_t value = 0;
    // Joins the bytes low first: 78 56 34 12 becomes 0x12345678.
    for (unsigned i = 0; i < n; ++i) value |= std::uint32_t{bytes[done + i]} << (8 * i);
    // Accesses made before a refused one are not undone.
    if (!probe_.debug_write(address + done, n, value)) return false;
    done += n;
  }
  return true;
}

}  // namespace quillon::sim
