// quillon-sim --gdb driven by the real gdb-multiarch in batch mode: the
// firmware image with its debug information, and test images that trap.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "board_test_support.h"
#include "child_process.h"

namespace quillon::sim::test {
namespace {

using ::quillon::test::ChildProcess;
using ::quillon::test::ChildResult;
using std::chrono::seconds;

const std::string kGdb = QUILLON_GDB;
const std::string kFirmware = QUILLON_FIRMWARE_ELF;

// A simulator with a gdb server on a free port, and gdb sessions against it.
class Debugger : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kGdb.empty()) GTEST_SKIP() << "gdb-multiarch is not installed";
    if (::quillon::test::read_file(kFirmware).empty())
      GTEST_SKIP() << "firmware image " << kFirmware << " is not built";
  }
  // Starts quillon-sim with --gdb 0 and `options`; false if it never listened.
  bool start(std::vector<std::string> options) {
    options.insert(options.begin(), {QUILLON_SIM, "--gdb", "0"});
    sim_ = std::make_unique<ChildProcess>(options, std::vector<std::string>{});
    const std::regex listening("gdb server listening on 127\\.0\\.0\\.1:([0-9]+)\n");
    std::smatch m;
    if (!sim_->wait_until([&] { return std::regex_search(sim_->err(), m, listening); }, seconds(10))) return false;
    port_ = m[1];
    return true;
  }
  std::vector<std::string> gdb_command(const std::string& elf, const std::vector<std::string>& commands) const {
    std::vector<std::string> argv = {
        kGdb, "-batch", "-nx", "-ex", "set pagination off", "-ex", "target remote 127.0.0.1:" + port_};
    for (const std::string& c : commands) {
      argv.push_back("-ex");
      argv.push_back(c);
    }
    argv.push_back(elf);
    return argv;
  }
  // Runs gdb to its end with `commands` on `elf`; its output (stdout and stderr).
  std::string gdb(const std::string& elf, const std::vector<std::string>& commands) {
    const ChildResult r = ::quillon::test::run_to_end(gdb_command(elf, commands), {}, seconds(60));
    EXPECT_TRUE(r.exited) << r.describe();
    return r.out + r.err;
  }
  ChildResult finish_sim() { return sim_->finish(seconds(30)); }

  std::unique_ptr<ChildProcess> sim_;
  std::string port_;
};

// The lux lines of a console, in order.
std::vector<std::string> lux_lines(const std::string& console) {
  std::vector<std::string> out;
  const std::regex lux("lux = [0-9]+");
  for (auto it = std::sregex_iterator(console.begin(), console.end(), lux); it != std::sregex_iterator(); ++it) {
    out.push_back(it->str());
  }
  return out;
}

TEST_F(Debugger, BreaksReadsStepsAndChangesAVariableTheConsoleShows) {
  // First pass at about 2.5 s; the run ends after the second.
  const std::vector<std::string> scene = {"--fast", "--counts", "1000,200", "--time", "3.2"};
  const ChildResult plain = ::quillon::test::run_to_end(
      [&] {
        std::vector<std::string> a = {QUILLON_SIM};
        a.insert(a.end(), scene.begin(), scene.end());
        a.push_back(kFirmware);
        return a;
      }(),
      {}, seconds(30));
  const std::vector<std::string> normal = lux_lines(plain.out);
  ASSERT_EQ(normal.size(), 2u) << plain.out;
  ASSERT_NE(normal[0], "lux = 0");

  std::vector<std::string> options = scene;
  options.insert(options.end(), {"--gdb-wait", kFirmware});
  ASSERT_TRUE(start(options)) << sim_->err();
  const std::string out = gdb(kFirmware, {"break calculateLux", "continue", "print Channel_0", "next",
                                          "print Channel_0", "set var Channel_0 = 0", "delete", "continue"});
  EXPECT_NE(out.find("Breakpoint 1, calculateLux (iGain=2, tIntCycles=148)"), std::string::npos) << out;
  EXPECT_NE(out.find("$1 = 0\n"), std::string::npos) << out;     // before the first read
  EXPECT_NE(out.find("$2 = 1000\n"), std::string::npos) << out;  // after Read_Channel
  EXPECT_NE(out.find("exited normally"), std::string::npos) << out;
  const ChildResult r = finish_sim();
  EXPECT_EQ(r.status, kExitStopped) << r.describe();
  // The changed count reached the console; the next pass reads the sensor again.
  EXPECT_EQ(lux_lines(r.out), (std::vector<std::string>{"lux = 0", normal[1]})) << r.out;
}

TEST_F(Debugger, ShowsTheCoreRegistersMemoryHardwareBreakpointsAndSingleSteps) {
  ASSERT_TRUE(start({"--fast", "--time", "1", "--gdb-wait", kFirmware})) << sim_->err();
  const std::string out = gdb(kFirmware, {"print/x $pc", "print/x $msp", "print/x *(unsigned *)0x08000000",
                                          "print ($xpsr >> 24) & 1", "print $psp", "hbreak HAL_Delay", "continue",
                                          "stepi", "print $pc == HAL_Delay", "print/x $primask", "kill"});
  // At reset: PC at Reset_Handler, MSP from word 0 of the vector table, Thumb bit set in xPSR.
  const std::regex reset(
      R"(\$1 = (0x[0-9a-f]+)\n\$2 = (0x[0-9a-f]+)\n\$3 = (0x[0-9a-f]+)\n\$4 = 1\n\$5 = \(void \*\) 0x0\n)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, reset)) << out;
  EXPECT_EQ(m[2], m[3]) << "MSP against the vector table";
  EXPECT_NE(out.find("Hardware assisted breakpoint 1 at"), std::string::npos) << out;
  EXPECT_NE(out.find("Breakpoint 1, HAL_Delay"), std::string::npos) << out;
  EXPECT_NE(out.find("$6 = false"), std::string::npos) << "stepi left HAL_Delay's first instruction\n" << out;
  EXPECT_NE(out.find("$7 = 0x0"), std::string::npos) << out;
  EXPECT_EQ(finish_sim().status, kExitStopped);
}

// HAL_Delay's loop sleeps in WFI between ticks: single steps go through the
// sleep one instruction at a time and the core stays halted after each.
TEST_F(Debugger, StepsThroughTheSleepInHalDelay) {
  ASSERT_TRUE(start({"--fast", "--time", "3", "--gdb-wait", kFirmware})) << sim_->err();
  const std::string out = gdb(
      kFirmware, {"break HAL_Delay", "continue", "delete", "stepi 24", "print $pc != 0", "print uwTick > 0", "kill"});
  EXPECT_EQ(out.find("exited"), std::string::npos) << "the steps let the firmware run off\n" << out;
  EXPECT_NE(out.find("$1 = true\n$2 = true\n"), std::string::npos) << out;
  EXPECT_EQ(finish_sim().status, kExitStopped);
}

TEST_F(Debugger, SaysWhenTheFirmwareTraps) {
  struct Case {
    const char* image;
    const char* said;
    const char* signal;
    const char* where;
    int status;
  };
  for (const Case& c :
       {Case{"trap3", "quillon-sim: firmware entered Error_Handler", "SIGTRAP", "in Error_Handler", 3},
        Case{"trap2", "quillon-sim: core: HardFault, CFSR 0x00010000", "SIGSEGV", "in HardFault_Handler", 4}}) {
    ASSERT_TRUE(start({"--fast", "--time", "30", "--gdb-wait", image(c.image)})) << sim_->err();
    const std::string out = gdb(image(c.image), {"continue", "continue"});
    EXPECT_NE(out.find(c.said), std::string::npos) << c.image << "\n" << out;
    EXPECT_NE(out.find(std::string("Program received signal ") + c.signal), std::string::npos) << c.image << out;
    EXPECT_NE(out.find(c.where), std::string::npos) << c.image << "\n" << out;
    char code[48];
    std::snprintf(code, sizeof code, "exited with code %02d", c.status);
    EXPECT_NE(out.find(code), std::string::npos) << c.image << "\n" << out;
    EXPECT_EQ(finish_sim().status, c.status) << c.image;
  }
}

// Ctrl-C in gdb stops the running firmware; simulated time stands still while halted.
TEST_F(Debugger, InterruptsARunningFirmwareAndHoldsTime) {
  ASSERT_TRUE(start({"--time", "30", kFirmware})) << sim_->err();  // real time
  ChildProcess session(gdb_command(kFirmware, {"echo continuing\\n", "continue", "print uwTick", "shell sleep 0.3",
                                               "print uwTick", "print uwTick > 0", "kill"}),
                       {});
  // gdb has attached (the core is halted) and is about to continue.
  ASSERT_TRUE(session.wait_for_stdout([](const std::string& o) { return o.find("continuing") != std::string::npos; },
                                      seconds(20)));
  // The console bytes from before the halt taken (the simulator flushes each
  // one), a new one shows the core running again: Ctrl-C then lands in the
  // continue however slowly gdb got there.
  sim_->wait_until([] { return false; }, std::chrono::milliseconds(0));
  const std::size_t halted_at = sim_->out().size();
  ASSERT_TRUE(sim_->wait_for_stdout([&](const std::string& o) { return o.size() > halted_at; }, seconds(20)))
      << "the firmware never ran on after the continue";
  session.send(SIGINT);
  const ChildResult g = session.finish(seconds(30));
  const std::string out = g.out + g.err;
  EXPECT_NE(out.find("Program received signal SIGINT"), std::string::npos) << out;
  // A comparison prints as true in a C++ frame and as 1 in a C one (newlib's).
  const std::regex ticks(R"(\$1 = ([0-9]+)\n\$2 = ([0-9]+)\n\$3 = (true|1)\n)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, ticks)) << out;
  EXPECT_EQ(m[1], m[2]) << "uwTick moved while the core was halted";
  EXPECT_EQ(finish_sim().status, kExitStopped);
}

// How often `text` occurs in `in`.
std::size_t count(const std::string& in, const std::string& text) {
  std::size_t n = 0;
  for (auto at = in.find(text); at != std::string::npos; at = in.find(text, at + text.size())) ++n;
  return n;
}

const std::string kStart = "READ ID = 0x90\n\t---- i2c sensor init ----\n\t";

// gdb's load, as through a debug probe: the flash memory map makes gdb erase
// and write flash, and the chip resets after it. Halted in the tick's handler
// before the first lux line, with the reset vector spoilt, the new image
// still starts from reset and measures.
TEST_F(Debugger, LoadWritesFlashAndStartsTheNewImageFromReset) {
  ASSERT_TRUE(start({"--fast", "--counts", "1000,200", "--time", "5.7", "--gdb-wait", kFirmware})) << sim_->err();
  const std::string out =
      gdb(kFirmware, {"break calculateLux", "continue", "delete", "break SysTick_Handler", "continue",
                      // gdb writes flash only in a load: flash made plain memory for a moment
                      "delete mem 1", "mem 0x08000000 0x08020000 rw", "set *(unsigned *)0x08000004 = 0",
                      "x/wx 0x08000004", "mem auto", "load", "delete", "continue"});
  EXPECT_NE(out.find(":\t0x00000000\n"), std::string::npos) << "the reset vector was not spoilt\n" << out;
  EXPECT_NE(out.find("Breakpoint 2, SysTick_Handler"), std::string::npos) << out;
  EXPECT_NE(out.find("Loading section .text"), std::string::npos) << out;
  EXPECT_NE(out.find("exited normally"), std::string::npos) << out;
  const ChildResult r = finish_sim();
  EXPECT_EQ(r.status, kExitStopped) << r.describe();
  EXPECT_EQ(count(r.err, "system reset at 2."), 1u) << r.err;
  EXPECT_NE(r.err.find("by the debugger"), std::string::npos) << r.err;
  EXPECT_EQ(count(r.out, kStart), 2u) << "the image starts, then again after the load\n" << r.out;
  EXPECT_EQ(r.out.find("lux"), r.out.rfind(kStart) + kStart.size()) << r.out;
  EXPECT_EQ(lux_lines(r.out).size(), 2u) << r.out;
}

// A different image loaded over the one the run started with: that one's
// symbols no longer describe flash, so none of its trap functions is watched
// (trap3's lie where the firmware's code now is).
TEST_F(Debugger, LoadingAnotherImageLeavesTheFirstOnesSymbolsBehind) {
  ASSERT_TRUE(start({"--fast", "--time", "3.2", "--gdb-wait", image("trap3")})) << sim_->err();
  const std::string out = gdb(kFirmware, {"load", "continue"});
  EXPECT_EQ(out.find("Program received signal"), std::string::npos) << out;
  EXPECT_NE(out.find("exited normally"), std::string::npos) << out;
  const ChildResult r = finish_sim();
  EXPECT_EQ(r.status, kExitStopped) << r.describe();
  EXPECT_NE(r.err.find("flash no longer holds " + image("trap3") + ": its functions are not named"), std::string::npos)
      << r.err;
  EXPECT_EQ(lux_lines(r.out).size(), 2u) << r.out;
}

// `monitor reset halt` holds the core at the reset vector (gdb caches
// registers across a monitor command, as with any probe: flushed here).
// `monitor reset` lets the firmware run from reset at once, gdb still
// believing it halted: its reads are answered while the firmware starts
// again and its tick counts up.
TEST_F(Debugger, MonitorResetRestartsTheChipAndResetHaltHoldsItAtTheResetVector) {
  ASSERT_TRUE(start({"--fast", "--counts", "1000,200", "--time", "30", "--gdb-wait", kFirmware})) << sim_->err();
  const std::string wait_for_ticks = ::testing::TempDir() + "quillon_wait_for_ticks_" + port_ + ".gdb";
  std::ofstream(wait_for_ticks) << "while uwTick < 4000\nend\n";
  const std::string out =
      gdb(kFirmware, {"break calculateLux", "continue", "monitor reset halt", "maintenance flush register-cache",
                      "info symbol $pc", "print $sp == *(unsigned *)0x08000000 && $msp == $sp", "print/x $xpsr",
                      "monitor help", "monitor reset hlat", "delete", "monitor reset", "source " + wait_for_ticks,
                      "print uwTick >= 4000", "kill"});
  std::remove(wait_for_ticks.c_str());
  EXPECT_NE(out.find("Breakpoint 1, calculateLux"), std::string::npos) << out;
  EXPECT_NE(out.find("system reset; the core is halted at its reset vector"), std::string::npos) << out;
  EXPECT_NE(out.find("Reset_Handler in section .text"), std::string::npos) << out;
  EXPECT_NE(out.find("$1 = true\n$2 = 0x1000000\n"), std::string::npos) << "SP from the vector table, Thumb\n" << out;
  EXPECT_NE(out.find("monitor reset halt   system reset"), std::string::npos) << "monitor help\n" << out;
  EXPECT_NE(out.find("unknown monitor command \"reset hlat\"; \"monitor help\" lists the commands"), std::string::npos)
      << out;
  EXPECT_NE(out.find("system reset; the firmware runs from its reset vector"), std::string::npos) << out;
  EXPECT_NE(out.find("$3 = true\n"), std::string::npos) << out;
  const ChildResult r = finish_sim();
  EXPECT_EQ(r.status, kExitStopped) << r.describe();
  EXPECT_EQ(count(r.err, "system reset at 2."), 2u) << r.err;
  // Stopped before its first lux line, the firmware starts again and measures.
  EXPECT_EQ(count(r.out, kStart), 2u) << r.out;
  EXPECT_EQ(r.out.find("lux"), r.out.rfind(kStart) + kStart.size()) << r.out;
  EXPECT_FALSE(lux_lines(r.out).empty()) << r.out;
}

// Peripheral registers as gdb sees them: halted as the console's first typed
// character arrives, USART2's SR and DR read twice alike, and the firmware
// still takes the character (RXNE stayed set): the command is answered;
// SysTick's COUNTFLAG, which a read by the core clears, stays set. A
// write from gdb reaches the register as the core's would: DR sends a byte.
// Where nothing is modelled, gdb gets an error.
TEST_F(Debugger, ReadsPeripheralRegistersWithoutSideEffectsAndWritesThemAsTheCore) {
  ASSERT_TRUE(start({"--fast", "--time", "3.2", "--type", "1:version\\r", "--gdb-wait", kFirmware})) << sim_->err();
  const std::string out = gdb(kFirmware, {"break USART2_IRQHandler", "continue", "x/2wx 0x40004400", "x/2wx 0x40004400",
                                          "x/2wx 0x40005414", "x/wx 0xe000e010", "x/wx 0xe000e010", "x/wx 0x40006000",
                                          "set *(unsigned *)0x40004404 = 0x51", "delete", "continue"});
  const std::string sr_dr = "0x40004400:\t0x000000e0\t0x00000076\n";  // TXE, TC, RXNE; 'v'
  EXPECT_EQ(count(out, sr_dr), 2u) << out;
  EXPECT_NE(out.find("0x40005414:\t0x00000000\t0x00000000\n"), std::string::npos) << "I2C1 SR1, SR2\n" << out;
  EXPECT_EQ(count(out, "0xe000e010:\t0x00010007\n"), 2u) << "SYST_CSR's COUNTFLAG stays set\n" << out;
  EXPECT_NE(out.find("Cannot access memory at address 0x40006000"), std::string::npos) << out;
  EXPECT_NE(out.find("exited normally"), std::string::npos) << out;
  const ChildResult r = finish_sim();
  EXPECT_EQ(r.status, kExitStopped) << r.describe();
  EXPECT_EQ(r.out.substr(0, kStart.size() + 1), kStart + "Q") << "the byte gdb wrote to DR\n" << r.out;
  EXPECT_NE(r.out.find("\t> Quillon "), std::string::npos) << "the typed command was lost\n" << r.out;
}

// A bare remote-protocol client: what gdb would send, byte for byte, and
// what comes back, with bounded waits.
class RawClient {
 public:
  explicit RawClient(const std::string& port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawClient() { close(); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  bool connected() const { return connected_; }
  void send(const std::string& bytes) { (void)!::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // "$body#sum", once: no retransmission, so an answer is to this one.
  void send_packet(const std::string& body) {
    unsigned sum = 0;
    for (char c : body) sum += static_cast<unsigned char>(c);
    char tail[4];
    std::snprintf(tail, sizeof tail, "#%02x", sum & 0xFF);
    send("$" + body + tail);
  }
  // Reads until `text` has come (true), the peer closes or 10 s pass.
  bool wait_for(const std::string& text) {
    const auto until = std::chrono::steady_clock::now() + seconds(10);
    while (received_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > until) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return false;
      received_.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }
  const std::string& received() const { return received_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string received_;
};

// The connection handling of the server, seen from a bare client: the very
// first packet after --gdb-wait is answered, a second debugger is refused at
// once while the first holds the core, a debugger that reconnects right
// after leaving gets the core, and an endless packet ends its connection.
TEST_F(Debugger, EveryConnectionGetsAnAnswerAndNoPacketGrowsWithoutBound) {
  ASSERT_TRUE(start({"--fast", "--time", "5", "--gdb-wait", kFirmware})) << sim_->err();
  {
    RawClient first(port_);
    ASSERT_TRUE(first.connected());
    first.send_packet("?");
    EXPECT_TRUE(first.wait_for("$T05")) << "the first packet went unanswered: " << first.received();
    RawClient second(port_);
    ASSERT_TRUE(second.connected());
    EXPECT_TRUE(second.wait_for("$E01#a6")) << "a second debugger while halted: " << second.received();
    first.send_packet("c");  // the core runs; the debugger leaves at once
  }
  RawClient again(port_);
  ASSERT_TRUE(again.connected());
  again.send_packet("?");
  EXPECT_TRUE(again.wait_for("$T05")) << "reconnect: " << again.received();
  again.send("$" + std::string(1 << 20, 'a'));
  EXPECT_TRUE(
      sim_->wait_until([&] { return sim_->err().find("packet far too long") != std::string::npos; }, seconds(10)))
      << sim_->err();
  const ChildResult r = finish_sim();
  EXPECT_EQ(r.status, kExitStopped) << r.describe();
}

// A stop signal while gdb holds the core (the server waiting for its next
// packet, or just answering one) ends the run, every time.
TEST_F(Debugger, AStopSignalWhileHaltedEndsTheRun) {
  for (int trial = 0; trial < 6; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    ASSERT_TRUE(start({"--fast", "--time", "30", "--gdb-wait", kFirmware})) << sim_->err();
    RawClient client(port_);
    ASSERT_TRUE(client.connected());
    client.send_packet("?");
    ASSERT_TRUE(client.wait_for("$T05"));
    // Odd trials: the signal lands while a packet is being answered.
    if (trial % 2 == 1) client.send_packet("m8000000,4000");
    sim_->send(trial % 3 == 0 ? SIGINT : SIGTERM);
    const ChildResult r = finish_sim();
    EXPECT_FALSE(r.timed_out) << "the stop signal was lost";
    EXPECT_EQ(r.status, kExitStopped) << r.describe();
  }
}

// The debugger plants a hang: the first bus read jumps into Error_Handler's
// loop. The watchdog (2.67 s at the fastest LSI) resets the chip, and the next
// start says so once, before the usual lines.
TEST_F(Debugger, APlantedHangEndsInAWatchdogResetThatTheNextStartReportsOnce) {
  ASSERT_TRUE(
      start({"--fast", "--strict", "--lsi", "60000", "--counts", "1000,200", "--time", "3", "--gdb-wait", kFirmware}))
      << sim_->err();
  const std::string out = gdb(kFirmware, {"break I2C_DEV_Read", "continue", "delete", "jump Error_Handler", "detach"});
  EXPECT_NE(out.find("Error_Handler ()"), std::string::npos) << out;
  const ChildResult r = finish_sim();
  EXPECT_EQ(r.status, kExitStopped) << r.describe();
  const std::string expected_start = "reset by watchdog\n\tREAD ID = 0x90\n\t---- i2c sensor init ----\n\t";
  EXPECT_EQ(r.out.substr(0, expected_start.size()), expected_start) << r.out;
  EXPECT_EQ(r.out.find("reset by watchdog", 1), std::string::npos) << r.out;
  EXPECT_TRUE(std::regex_search(r.err, std::regex("system reset at 2\\.6[67][0-9] s: by the independent watchdog")))
      << r.err;
}

}  // namespace
}  // namespace quillon::sim::test
