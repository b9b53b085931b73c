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
