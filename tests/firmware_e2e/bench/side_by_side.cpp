#include "side_by_side.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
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
  if (const char* jobs = std::getenv("QUILLON_JOBS"); jobs != nullptr && *jobs != '\0') {
    char* end = nullptr;
    const long n = std::strtol(jobs, &end, 10);
    if (*end == '\0' && n > 0 && static_cast<std::size_t>(n) < cores.size()) cores.resize(static_cast<std::size_t>(n));
  }
  return cores;
}

void run_side_by_side(const std::vector<std::function<void()>>& jobs, const std::vector<int>& cores) {
  std::atomic<std::size_t> next{0};
  std::vector<std::exception_ptr> errors(jobs.size());
  // Pins the calling thread; the children it starts inherit its affinity.
  const auto worker = [&](int core) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(static_cast<std::size_t>(core), &one);
    sched_setaffinity(0, sizeof one, &one);
    for (std::size_t i = next++; i < jobs.size(); i = next++) {
      try {
        jobs[i]();
      } catch (...) {
        errors[i] = std::current_exception();
      }
    }
  };
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < std::min(cores.size(), jobs.size()); ++t) threads.emplace_back(worker, cores[t]);
  for (std::thread& t : threads) t.join();
  for (const std::exception_ptr& e : errors) {
    if (e) std::rethrow_exception(e);
  }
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
