#include "side_by_side.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace quillon::e2e {

std::vector<int> cores_for_runs() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cores;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &set)) cores.push_back(static_cast<int>(cpu));
    }
  }
  if (cores.empty()) cores.push_back(sched_getcpu());
  cores = idlest_first(cores);
  if (const char* jobs = std::getenv("QUILLON_JOBS"); jobs != nullptr && *jobs != '\0') {
    char* end = nullptr;
    const long n = std::strtol(jobs, &end, 10);
    if (*end == '\0' && n > 0 && static_cast<std::size_t>(n) < cores.size()) cores.resize(static_cast<std::size_t>(n));
  }
  return cores;
}

namespace {

// Each core's idle and total time (in clock ticks) since boot.
std::map<int, std::pair<unsigned long long, unsigned long long>> core_times() {
  std::map<int, std::pair<unsigned long long, unsigned long long>> times;
  std::ifstream stat("/proc/stat");
  for (std::string line; std::getline(stat, line);) {
    if (line.rfind("cpu", 0) != 0 || line.size() < 4 || line[3] < '0' || line[3] > '9') continue;
    std::istringstream fields(line.substr(3));
    int cpu = 0;
    fields >> cpu;
    unsigned long long total = 0, idle = 0, value = 0;
    // user nice system idle iowait irq softirq steal
    for (int field = 0; field < 8 && fields >> value; ++field) {
      total += value;
      if (field == 3 || field == 4) idle += value;
    }
    times[cpu] = {idle, total};
  }
  return times;
}

}  // namespace

std::vector<int> idlest_first(const std::vector<int>& cores) {
  const auto before = core_times();
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  const auto after = core_times();
  std::map<int, double> idle_share;
  for (int cpu : cores) {
    idle_share[cpu] = 0;
    const auto b = before.find(cpu), a = after.find(cpu);
    if (b == before.end() || a == after.end() || a->second.second <= b->second.second) continue;
    idle_share[cpu] = static_cast<double>(a->second.first - b->second.first) /
                      static_cast<double>(a->second.second - b->second.second);
  }
  std::vector<int> ordered = cores;
  std::stable_sort(ordered.begin(), ordered.end(), [&](int x, int y) { return idle_share.at(x) > idle_share.at(y); });
  return ordered;
}

void run_lanes(const std::vector<Lane>& lanes, const std::vector<int>& cores) {
  if (cores.size() < lanes.size()) throw std::invalid_argument("more lanes than cores");
  std::vector<std::exception_ptr> errors(lanes.size());
  // Pins the calling thread; the children it starts inherit its affinity.
  const auto go = [&](std::size_t lane) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(static_cast<std::size_t>(cores[lane]), &one);
    sched_setaffinity(0, sizeof one, &one);
    for (const std::function<void()>& run : lanes[lane]) {
      try {
        run();
      } catch (...) {
        if (!errors[lane]) errors[lane] = std::current_exception();
      }
    }
  };
  std::vector<std::thread> threads;
  for (std::size_t lane = 0; lane < lanes.size(); ++lane) threads.emplace_back(go, lane);
  for (std::thread& t : threads) t.join();
  for (const std::exception_ptr& e : errors) {
    if (e) std::rethrow_exception(e);
  }
}

Turns::Turn::Turn(Turns& turns, std::size_t n) : turns_(turns) { turns_.wait_for(n); }

Turns::Turn::~Turn() {
  {
    const std::lock_guard<std::mutex> lock(turns_.mutex_);
    ++turns_.ended_;
  }
  turns_.changed_.notify_all();
}

void Turns::wait_for(std::size_t n) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return ended_ >= n; });
}

Overlap::Running::Running(Overlap& overlap) : overlap_(overlap) {
  const std::lock_guard<std::mutex> lock(overlap_.mutex_);
  overlap_.most_ = std::max(overlap_.most_, ++overlap_.now_);
}

Overlap::Running::~Running() {
  const std::lock_guard<std::mutex> lock(overlap_.mutex_);
  --overlap_.now_;
}

int Overlap::most() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return most_;
}

}  // namespace quillon::e2e
