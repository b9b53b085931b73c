// The wires as a logic analyser would see them: sigrok's own UART and I2C
// decoders read the simulator's value change dump, independently of the
// simulator's decoding.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bus_passes.h"
#include "quillon_sim.h"
#include "vcd_reader.h"

namespace quillon::e2e {
namespace {

const std::string kSigrok = QUILLON_SIGROK_CLI;
// Imported as it is, every sample kept: at the dump's 100 ns unit the
// decoders walk 3·10⁷ samples for 3 s of capture.
const std::string kVcdInput = "vcd";

class Waveform : public ::testing::Test {
 protected:
  void SetUp() override {
    QUILLON_REQUIRE_FIRMWARE();
    ASSERT_FALSE(kSigrok.empty()) << "sigrok-cli was not found when the tree was configured";
    vcd_ = (std::filesystem::temp_directory_path() /
            ("quillon-e2e-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".vcd"))
               .string();
    // First integration done at 2.4 s: the pass at 2.5 s reads real counts.
    run_ = run_sim({"--counts", "1000,200", "--time", "3.0", "--trace", "--vcd", vcd_});
    ASSERT_EQ(run_.process.status, kExitNormal) << run_.process.describe();
    ASSERT_TRUE(std::filesystem::exists(vcd_));
  }
  void TearDown() override {
    if (!vcd_.empty()) std::filesystem::remove(vcd_);
  }

  // Annotation lines of one decoder: "<decoder>-1: <text>".
  std::vector<std::string> decode(const std::string& decoder, const std::string& annotations) {
    const test::ChildResult r =
        test::run_to_end({kSigrok, "-I", kVcdInput, "-i", vcd_, "-P", decoder, "-A", annotations}, {}, kRunLimit);
    EXPECT_EQ(r.status, 0) << r.describe();
    std::vector<std::string> lines;
    for (const std::string& line : test::split_lines(r.out)) {
      const std::size_t colon = line.find(": ");
      if (colon != std::string::npos) lines.push_back(line.substr(colon + 2));
    }
    return lines;
  }

  std::string vcd_;
  SimRun run_;
};

TEST_F(Waveform, TheTransmitLineCarriesTheConsoleBytesAt115200Baud8N1) {
  const std::vector<std::string> bytes = decode("uart:rx=USART2_TX:baudrate=115200", "uart=rx-data");
  std::string decoded;
  for (const std::string& b : bytes) decoded += static_cast<char>(std::stoul(b, nullptr, 16));
  ASSERT_FALSE(run_.process.out.empty());
  EXPECT_EQ(decoded, run_.process.out);
}

// Rebuilds transactions from START / address / data / STOP annotations and
// compares them, byte for byte, with the simulator's own trace.
TEST_F(Waveform, TheBusCarriesTheTransactionsTheSimulatorDecoded) {
  const std::vector<std::string> events =
      decode("i2c:scl=SCL:sda=SDA", "i2c=start:repeat-start:stop:address-read:address-write:data-read:data-write");
  struct Seen {
    std::string address;
    bool read = false;
    std::vector<std::string> sent, received;
  };
  std::vector<Seen> seen;
  for (const std::string& e : events) {
    if (e == "Start") {
      seen.emplace_back();
    } else if (seen.empty()) {
      continue;
    } else if (e.rfind("Address write: ", 0) == 0) {
      seen.back().address = e.substr(15);
    } else if (e.rfind("Address read: ", 0) == 0) {
      seen.back().read = true;
    } else if (e.rfind("Data write: ", 0) == 0) {
      seen.back().sent.push_back(e.substr(12));
    } else if (e.rfind("Data read: ", 0) == 0) {
      seen.back().received.push_back(e.substr(11));
    }
  }
  const std::vector<I2cTransaction> traced = i2c_transactions(run_.trace);
  ASSERT_EQ(seen.size(), traced.size());
  // Identification read, set-up, then two passes.
  ASSERT_EQ(traced.size(), kBringUpTransactions + 2 * quiet_pass_shapes().size());
  for (std::size_t i = 0; i < traced.size(); ++i) {
    EXPECT_EQ(seen[i].address, "39") << "transaction " << i;
    std::string shape = seen[i].read ? "R" : "W";
    for (const std::string& b : seen[i].sent) shape += " " + b;
    EXPECT_EQ(shape, traced[i].shape()) << "transaction " << i;
    if (i < kBringUpTransactions) {
      EXPECT_EQ(shape, bring_up_shapes()[i]) << "transaction " << i;
    } else {
      EXPECT_EQ(shape, quiet_pass_shapes()[(i - kBringUpTransactions) % quiet_pass_shapes().size()]) << i;
    }
    std::vector<std::string> received;
    for (std::uint8_t b : traced[i].received) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02X", b);
      received.emplace_back(hex);
    }
    EXPECT_EQ(seen[i].received, received) << "transaction " << i;
  }
}

// On a pass that finds the line low the report leaves the chip before the
// re-arm starts: the last console frame ends before the interrupt clear's START.
TEST(WaveformOrder, TheLowLineIsReportedBeforeTheReArm) {
  QUILLON_REQUIRE_FIRMWARE();
  const std::string vcd =
      (std::filesystem::temp_directory_path() / ("quillon-e2e-" + std::to_string(getpid()) + "-order.vcd")).string();
  const SimRun run = run_sim({"--counts", "1000,200", "--int", "low", "--time", "2.55", "--vcd", vcd});
  const Waveforms w = read_vcd(vcd);
  std::filesystem::remove(vcd);
  ASSERT_EQ(run.process.status, kExitNormal) << run.process.describe();
  ASSERT_TRUE(w.error.empty()) << w.error;
  const std::vector<BusSpan> spans = i2c_spans(w);
  // Bring-up, the pass's four reads and four threshold writes, then E1 18.
  const std::size_t clear = kBringUpTransactions + quiet_pass_shapes().size();
  ASSERT_GT(spans.size(), clear);
  constexpr double kBaud = 115200;
  const std::vector<double> frames = uart_frame_starts(w.wires.at("USART2_TX"), kBaud);
  std::size_t before = 0;
  for (double f : frames) {
    if (f + 10 / kBaud <= spans[clear].start) ++before;
  }
  const std::string text = std::string(kStartLines) + lux_pass_text(5, 0);
  EXPECT_EQ(run.process.out.substr(0, text.size()), text);
  EXPECT_EQ(before, text.size());
}

}  // namespace
}  // namespace quillon::e2e
