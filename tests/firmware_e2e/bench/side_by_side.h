// The benchmark's independent runs, side by side on the cores this process
// may use, so a many-core machine does not wait on one run after another.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace quillon::e2e {

// The cores the runs may use: those of this process's CPU affinity, the
// first QUILLON_JOBS of them when that is set.
std::vector<int> cores_for_runs();

// Runs every job, one per core at a time, starting them in their order;
// returns when all have ended. A job runs on one core only, and so do the
// programs it starts: QEMU runs about three times faster with its threads
// on one core than spread over several, which wake each other across cores,
// and how the scheduler spreads them moves with the machine's load. A job
// that threw has its exception rethrown here (the first in job order), after
// the others have ended.
void run_side_by_side(const std::vector<std::function<void()>>& jobs, const std::vector<int>& cores);

// Counts the runs going at once, for the line that says how many overlapped.
class Overlap {
 public:
  // One run going, for this object's lifetime.
  class Running {
   public:
    explicit Running(Overlap& overlap);
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    ~Running();

   private:
    Overlap& overlap_;
  };

  int most() const;

 private:
  mutable std::mutex mutex_;
  int now_ = 0;
  int most_ = 0;
};

}  // namespace quillon::e2e
