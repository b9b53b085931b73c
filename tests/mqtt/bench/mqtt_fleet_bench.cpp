// A fleet against one broker: 50 quillon-i2c instances on the simulated
// i2c-dev, each its own scene and client id, publish to one private mosquitto
// for 60 s (QUILLON_BENCH_SECONDS to change it). Reports messages per second,
// the largest delay from a pass to the subscriber, each instance's CPU and
// RSS, and whether every state arrived (QoS 1: none lost; duplicates counted).
// Figures only: it fails only when the fleet cannot be set up.
#include <signal.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "mosquitto_broker.h"
#include "mqtt_run.h"

using namespace quillon::test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kInstances = 50;

double env_number(const char* name, double fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::atof(text) : fallback;
}

// Seconds since the epoch of the record's "2026-12-21T17:00:00.123Z".
double record_seconds(const std::string& time) {
  std::tm parts = {};
  std::istringstream in(time.substr(0, 19));
  in >> std::get_time(&parts, "%Y-%m-%dT%H:%M:%S");
  return static_cast<double>(timegm(&parts)) + std::stod(time.substr(19, 4));
}

struct Usage {
  double cpu_seconds = 0;
  long rss_kib = 0;
};

// utime + stime and the peak resident set of a running child.
Usage usage_of(pid_t pid) {
  Usage usage;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) usage.cpu_seconds += std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) usage.rss_kib = std::atol(line.c_str() + 6);
  }
  return usage;
}

}  // namespace

int main() {
  const double seconds = env_number("QUILLON_BENCH_SECONDS", 60);
  try {
    MosquittoBroker broker("max_queued_messages 10000\n");
    ChildProcess subscriber({QUILLON_MOSQUITTO_SUB, "-h", "127.0.0.1", "-p", std::to_string(broker.port()), "-t",
                             "quillon/+/state", "-q", "1", "-F", "%U %t %p"},
                            {});
    std::vector<std::unique_ptr<ChildProcess>> fleet;
    for (int i = 0; i < kInstances; ++i) {
      const std::string id = "fleet-" + std::to_string(i);
      // Each its own scene: 10 to 255 lux, and its own bus lock.
      fleet.push_back(start_program(kI2c, {"--mqtt", broker.url(), "--mqtt-id", id},
                                    {"QUILLON_SIM_TIME_SCALE=1", "QUILLON_SIM_LUX=" + std::to_string(10 + 5 * i)}));
    }
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
      subscriber.wait_until([] { return false; }, milliseconds(50));
      for (auto& instance : fleet) instance->wait_until([] { return false; }, milliseconds(0));
    }
    std::vector<Usage> usages;
    usages.reserve(fleet.size());
    for (auto& instance : fleet) usages.push_back(usage_of(instance->pid()));
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::map<std::string, std::size_t> passes;
    for (int i = 0; i < kInstances; ++i) {
      fleet[static_cast<std::size_t>(i)]->send(SIGTERM);
      const ChildResult result = fleet[static_cast<std::size_t>(i)]->finish(milliseconds(5000));
      passes["fleet-" + std::to_string(i)] = console_passes(result.out);
    }
    // The states the last stops flushed.
    subscriber.wait_until([] { return false; }, milliseconds(1500));

    std::map<std::string, std::set<std::string>> seen;
    std::size_t messages = 0;
    std::size_t duplicates = 0;
    double largest_delay = 0;
    for (const auto& line : split_lines(subscriber.out())) {
      std::istringstream in(line);
      double received = 0;
      std::string topic;
      in >> received >> topic;
      std::string payload;
      std::getline(in, payload);
      const auto record = nlohmann::json::parse(payload);
      const std::string id = topic.substr(8, topic.size() - 8 - 6);  // quillon/<id>/state
      const std::string time = record["time"];
      ++messages;
      if (!seen[id].insert(time).second) ++duplicates;
      largest_delay = std::max(largest_delay, received - record_seconds(time));
    }
    std::size_t lost = 0;
    std::size_t total_passes = 0;
    for (const auto& [id, count] : passes) {
      total_passes += count;
      // A pass whose state was still in flight at the stop may be missing.
      if (seen[id].size() + 1 < count) lost += count - seen[id].size();
    }
    double cpu_sum = 0;
    double cpu_max = 0;
    long rss_sum = 0;
    long rss_max = 0;
    for (const Usage& u : usages) {
      cpu_sum += u.cpu_seconds;
      cpu_max = std::max(cpu_max, u.cpu_seconds);
      rss_sum += u.rss_kib;
      rss_max = std::max(rss_max, u.rss_kib);
    }
    std::printf("fleet: %d quillon-i2c instances, one mosquitto, %.1f s\n", kInstances, elapsed);
    std::printf("  states received:          %zu (%.1f per second), %zu passes on the consoles\n", messages,
                static_cast<double>(messages) / elapsed, total_passes);
    std::printf("  lost:                     %zu\n", lost);
    std::printf("  duplicates:               %zu\n", duplicates);
    std::printf("  largest pass-to-subscriber delay: %.1f ms\n", largest_delay * 1000.0);
    std::printf("  CPU per instance:         mean %.2f %%, max %.2f %%\n", 100.0 * cpu_sum / kInstances / elapsed,
                100.0 * cpu_max / elapsed);
    std::printf("  peak RSS per instance:    mean %ld KiB, max %ld KiB\n", rss_sum / kInstances, rss_max);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "fleet benchmark not run: %s\n", error.what());
    return 77;
  }
}
