// Figures of the simulated board, printed, never judged:
//  - simulator speed: simulated seconds per wall second, with and without the
//    fast-forward of idle and polling loops;
//  - pass overhead: the time a measuring pass adds to its 500 ms pause,
//    against the time its I2C and UART traffic needs on the wires;
//  - active share: the part of a pass's core cycles not spent asleep in WFI;
//  - against QEMU (when qemu-system-arm is installed): the same 600 s of a
//    1 kHz tick, a pass every 500 ms and a masked WFI wait on its MPS2 AN385
//    board in its fastest mode, and how many times faster the simulator is.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quillon_sim.h"
#include "side_by_side.h"
#include "vcd_reader.h"

namespace {

using namespace quillon::e2e;

constexpr int kSkipped = 77;
constexpr double kPauseSeconds = 0.5;
constexpr double kBaud = 115200;
constexpr std::chrono::seconds kBenchLimit{600};

constexpr double kSpeedSeconds = 600;
constexpr double kSpeedGoal = 400;  // times real time, with fast-forward
constexpr double kQemuGoal = 30;    // times faster than QEMU's fastest mode
// The machine is shared: the fastest of a few runs is the simulator's own
// speed, the median what a busy hour gives.
constexpr std::size_t kFastRuns = 3;
constexpr std::size_t kPeerPasses = 1200;  // 600 s at one pass every 500 ms

// The machine's load over the last minute, printed beside the figures it moves.
std::string load_average() {
  double load[1] = {0};
  if (getloadavg(load, 1) != 1) return "load average unknown";
  char text[48];
  std::snprintf(text, sizeof text, "load average %.1f", load[0]);
  return text;
}

double best(const std::vector<double>& walls) { return *std::min_element(walls.begin(), walls.end()); }
double median(std::vector<double> walls) {
  std::sort(walls.begin(), walls.end());
  return walls[walls.size() / 2];
}

struct Speed {
  std::string console;
  std::vector<double> walls;
};

std::vector<std::string> speed_options(bool fast_forward, double seconds) {
  std::vector<std::string> options{"--time", std::to_string(seconds), "--stats", "--counts", "1000,200"};
  if (!fast_forward) options.push_back("--no-ff");
  return options;
}

// The console and wall times of the runs, or nothing if one failed;
// `after_each(i)` reports what went with run i, after it.
std::optional<Speed> speed(bool fast_forward, double seconds, const std::vector<SimRun>& runs, const std::string& load,
                           const std::function<void(std::size_t)>& after_each = {}) {
  const char* label = fast_forward ? "fast-forward" : "no fast-forward";
  const SimRun* best = nullptr;
  std::vector<double> walls;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const SimRun& run = runs[i];
    if (run.process.status != kExitNormal) {
      std::printf("%s: run failed: %s\n", label, run.process.describe().c_str());
      return std::nullopt;
    }
    walls.push_back(run.process.wall_seconds);
    if (best == nullptr || run.process.wall_seconds < best->process.wall_seconds) best = &run;
    if (after_each) after_each(i);
  }
  const quillon::test::ChildResult& r = best->process;
  std::printf("simulator speed, %s: %.1f s simulated in %.3f s wall = %.1fx real time", label, seconds, r.wall_seconds,
              seconds / r.wall_seconds);
  if (fast_forward) std::printf(" (goal >= %.0fx)", kSpeedGoal);
  if (runs.size() > 1) {
    std::printf(", fastest of %zu runs (median %.3f s):", runs.size(), median(walls));
    for (double w : walls) std::printf(" %.3f s", w);
  }
  std::printf(" (%s)\n", load.c_str());
  // The simulator's own figures, as it reports them.
  std::printf("  simulator --stats:\n");
  for (const std::string& line : best->trace) {
    const bool wanted = line.find("speed_ratio") != std::string::npos ||
                        line.find("instructions") != std::string::npos || line.find("ff_") != std::string::npos;
    if (wanted) std::printf("    %s\n", line.c_str());
  }
  return Speed{r.out, walls};
}

// The QEMU peer's run of 600 s of board time.
quillon::test::ChildResult qemu_run(const std::string& qemu) {
  const std::vector<std::string> argv{qemu,
                                      "-M",
                                      "mps2-an385",
                                      "-display",
                                      "none",
                                      "-monitor",
                                      "none",
                                      "-serial",
                                      "stdio",
                                      "-icount",
                                      "shift=4,sleep=off",
                                      "-semihosting-config",
                                      "enable=on,target=native",
                                      "-kernel",
                                      QUILLON_QEMU_PEER_ELF};
  return quillon::test::run_to_end(argv, {}, kBenchLimit);
}

// One peer run's wall time, or nothing when it failed (reported).
std::optional<double> peer_wall(const quillon::test::ChildResult& r) {
  std::size_t passes = 0;
  for (std::size_t at = r.out.find("lux = "); at != std::string::npos; at = r.out.find("lux = ", at + 1)) ++passes;
  if (!r.exited || r.status != 0 || passes != kPeerPasses) {
    std::printf("QEMU peer: run failed (%zu of %zu passes): %s\n", passes, kPeerPasses, r.describe().c_str());
    return std::nullopt;
  }
  return r.wall_seconds;
}

void print_peer(const std::vector<double>& walls, const std::string& load) {
  std::printf(
      "QEMU peer (mps2-an385, -icount shift=4,sleep=off): %.1f s simulated in %.3f s wall = %.1fx real time, "
      "fastest of %zu runs (median %.3f s):",
      kSpeedSeconds, best(walls), kSpeedSeconds / best(walls), walls.size(), median(walls));
  for (double w : walls) std::printf(" %.3f s", w);
  std::printf(" (%s)\n", load.c_str());
}

struct WaveRun {
  SimRun run;
  Waveforms waves;
};

WaveRun overhead_run() {
  const std::string vcd =
      (std::filesystem::temp_directory_path() / ("quillon-bench-" + std::to_string(getpid()) + ".vcd")).string();
  WaveRun r{run_sim({"--counts", "1000,200", "--time", "8", "--vcd", vcd}), {}};
  r.waves = read_vcd(vcd);
  std::filesystem::remove(vcd);
  return r;
}

bool pass_overhead(const WaveRun& r) {
  const SimRun& run = r.run;
  const Waveforms& w = r.waves;
  if (run.process.status != kExitNormal || !w.error.empty()) {
    std::printf("pass overhead: run failed: %s %s\n", run.process.describe().c_str(), w.error.c_str());
    return false;
  }
  // Passes: bursts of I2C traffic after the six bring-up transactions.
  constexpr std::size_t kBringUp = 6;
  constexpr double kGap = 0.2;
  const std::vector<BusSpan> spans = i2c_spans(w);
  struct PassSpan {
    double start, end, i2c;
  };
  std::vector<PassSpan> passes;
  for (std::size_t i = kBringUp; i < spans.size(); ++i) {
    if (i == kBringUp || spans[i].start - spans[i - 1].stop > kGap) passes.push_back({spans[i].start, 0, 0});
    passes.back().end = spans[i].stop;
    passes.back().i2c += spans[i].stop - spans[i].start;
  }
  const auto tx = w.wires.find("USART2_TX");
  const std::vector<double> frames = tx == w.wires.end() ? std::vector<double>{} : uart_frame_starts(tx->second, kBaud);
  if (passes.size() < 3) {
    std::printf("pass overhead: only %zu passes seen\n", passes.size());
    return false;
  }
  // Whole passes only: every one but the last, which the time limit may cut.
  // A pass is busy from its first START to the end of its last console frame.
  const std::size_t n = passes.size() - 1;
  double i2c = 0;
  double busy = 0;
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < n; ++i) {
    i2c += passes[i].i2c;
    double last_frame_end = passes[i].end;
    for (double f : frames) {
      if (f < passes[i].start || f >= passes[i + 1].start) continue;
      ++bytes;
      last_frame_end = std::max(last_frame_end, f + 10 / kBaud);
    }
    busy += last_frame_end - passes[i].start;
  }
  const double period = (passes[n].start - passes[0].start) / static_cast<double>(n);
  const double uart = static_cast<double>(bytes) * 10 / kBaud;
  const double wire = (i2c + uart) / static_cast<double>(n);
  const double extra = period - kPauseSeconds;
  std::printf("pass period: %.3f ms over %zu passes; beyond the %g ms pause: %.3f ms\n", period * 1e3, n,
              kPauseSeconds * 1e3, extra * 1e3);
  std::printf("wire time per pass: %.3f ms (I2C %.3f ms in %zu transactions, UART %.3f ms for %.1f bytes)\n",
              wire * 1e3, i2c / static_cast<double>(n) * 1e3, (spans.size() - kBringUp) / passes.size(),
              uart / static_cast<double>(n) * 1e3, static_cast<double>(bytes) / static_cast<double>(n));
  std::printf("pass overhead / wire time: %.3f (goal <= 1.10)\n", extra / wire);
  // The pause itself: 500 ticks counted from inside a tick, so a little short.
  std::printf("busy time per pass: %.3f ms = %.3f x wire time; pause %.3f ms\n", busy / static_cast<double>(n) * 1e3,
              busy / static_cast<double>(n) / wire, (period - busy / static_cast<double>(n)) * 1e3);
  return true;
}

// Two runs that differ by whole passes after the sensor set-up: the
// difference of their figures is what those passes cost.
constexpr double kShareFrom = 6.0, kShareTo = 16.0;

SimRun share_run(double seconds) {
  return run_sim({"--counts", "1000,200", "--time", std::to_string(seconds), "--stats"}, kBenchLimit);
}

bool active_share(const SimRun& a, const SimRun& b) {
  if (a.process.status != kExitNormal || b.process.status != kExitNormal) {
    std::printf("active share: run failed: %s %s\n", a.process.describe().c_str(), b.process.describe().c_str());
    return false;
  }
  std::map<std::string, double> sa = stats_of(a), sb = stats_of(b);
  const double cycles = sb["cycles"] - sa["cycles"];
  const double asleep = sb["sleep_cycles"] - sa["sleep_cycles"];
  if (cycles <= 0 || asleep < 0) {
    std::printf("active share: no cycle figures in --stats\n");
    return false;
  }
  const double passes = (kShareTo - kShareFrom) / kPauseSeconds;
  std::printf("active share over a pass: %.3f %% of %.0f cycles (goal <= 2 %%), over %.0f passes\n",
              100 * (cycles - asleep) / cycles, cycles / passes, passes);
  std::printf("active share of a whole %.0f s run, start-up included: %.3f %%\n", kShareTo, 100 * sb["active_share"]);
  return true;
}

}  // namespace

int main() {
  if (!firmware_present()) {
    std::printf("firmware image %s is not built; nothing to measure\n", firmware_elf().c_str());
    return kSkipped;
  }
  // A simulator that cannot be started throws; that is a failed run too.
  try {
    const std::string qemu = QUILLON_QEMU_SYSTEM_ARM;
    if (qemu.empty())
      std::printf("QEMU peer: qemu-system-arm is not installed (scripts/install-deps.sh all): no figure\n");

    // The runs are independent: they go side by side in lanes, each on a
    // core of its own, and are reported afterwards in a fixed order. Each
    // QEMU run follows a fast run of its own on the same core, so both meet
    // the same load. The simulator's runs take turns, the fast ones first:
    // simulator runs side by side slow each other down (by about a fifth, six
    // at once), QEMU's runs hardly.
    std::vector<SimRun> fast_runs(kFastRuns);
    std::vector<std::optional<quillon::test::ChildResult>> peer_runs(kFastRuns);
    std::vector<SimRun> plain_runs(1);
    WaveRun overhead;
    SimRun share_from, share_to;
    std::mutex load_mutex;
    std::string speed_load, plain_load;
    // The load as the last of the fast and QEMU runs ends.
    const auto note_speed_load = [&] {
      const std::lock_guard<std::mutex> lock(load_mutex);
      speed_load = load_average();
    };
    Overlap all, peers, sims;
    Turns sim_turns;
    const auto fast_run = [&](std::size_t i) {
      const Turns::Turn turn(sim_turns, i);
      const Overlap::Running going(all), sim_going(sims);
      fast_runs[i] = run_sim(speed_options(true, kSpeedSeconds), kBenchLimit);
      note_speed_load();
    };
    const auto peer_run = [&](std::size_t i) {
      const Overlap::Running going(all), peer_going(peers);
      peer_runs[i] = qemu_run(qemu);
      note_speed_load();
    };
    const auto other_runs = [&] {
      sim_turns.wait_for(kFastRuns);
      const Overlap::Running going(all), sim_going(sims);
      plain_runs[0] = run_sim(speed_options(false, kSpeedSeconds), kBenchLimit);
      plain_load = load_average();
      overhead = overhead_run();
      share_from = share_run(kShareFrom);
      share_to = share_run(kShareTo);
    };
    // A lane for each fast run and its QEMU run, and one for the others, as
    // far as the cores go; the others last in a lane, after the fast runs.
    const std::vector<int> cores = cores_for_runs();
    std::vector<Lane> lanes(std::min(cores.size(), kFastRuns + 1));
    const std::size_t pair_lanes = std::min(lanes.size(), kFastRuns);
    for (std::size_t i = 0; i < kFastRuns; ++i) {
      Lane& lane = lanes[i % pair_lanes];
      lane.emplace_back([&, i] { fast_run(i); });
      if (!qemu.empty()) lane.emplace_back([&, i] { peer_run(i); });
    }
    lanes.back().emplace_back(other_runs);
    run_lanes(lanes, cores);

    std::printf(
        "runs side by side: at most %d at a time (QEMU's %d, the simulator's %d), each on a core of its own "
        "(%zu core%s for the benchmark)\n",
        all.most(), peers.most(), sims.most(), cores.size(), cores.size() == 1 ? "" : "s");
    bool peer_ok = !qemu.empty();
    std::vector<double> peer;
    const auto peer_report = [&](std::size_t i) {
      const std::optional<double> wall = peer_ok && peer_runs[i] ? peer_wall(*peer_runs[i]) : std::nullopt;
      peer_ok = wall.has_value();
      if (wall) peer.push_back(*wall);
    };
    const std::optional<Speed> fast = speed(true, kSpeedSeconds, fast_runs, speed_load, peer_report);
    const std::optional<Speed> plain = speed(false, kSpeedSeconds, plain_runs, plain_load);
    bool ok = fast && plain;
    if (ok) {
      std::printf("console with fast-forward: %zu bytes, %s the console without\n", fast->console.size(),
                  fast->console == plain->console ? "identical to" : "DIFFERENT from");
    }
    // The ratio, not an absolute speed: both move with the machine's load.
    if (peer_ok && fast) {
      print_peer(peer, speed_load);
      std::printf("quillon-sim against QEMU: %.1fx faster (fastest runs), %.1fx (medians) (goal >= %.0fx)\n",
                  best(peer) / best(fast->walls), median(peer) / median(fast->walls), kQemuGoal);
    }
    ok = pass_overhead(overhead) && ok;
    ok = active_share(share_from, share_to) && ok;
    return ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::printf("run failed: %s\n", e.what());
    return 1;
  }
}
