// The benchmark's independent runs, side by side on the cores this process
// may use, so a many-core machine does not wait on one run after another.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace quillon::e2e {

// The cores the runs may use: those of this process's CPU affinity, the
// idlest first, only QUILLON_JOBS of them when that is set.
std::vector<int> cores_for_runs();

// The same cores, the idlest first: their idle time over a quarter of a
// second (/proc/stat). A run pinned to a core that another program is pinned
// to waits on it however long it runs, so the runs take the idlest.
std::vector<int> idlest_first(const std::vector<int>& cores);

// A list of runs, gone through in order.
using Lane = std::vector<std::function<void()>>;

// Goes through the lanes side by side, each on one core of `cores` (in
// order) and on that core only, as are the programs its runs start: QEMU
// runs about three times faster with its threads on one core than spread
// over several, which wake each other across cores, and how the scheduler
// spreads them moves with the machine's load. Returns when all have ended;
// a run that threw has its exception rethrown here (the first in lane
// order), after the others have ended. Needs a core for each lane.
void run_lanes(const std::vector<Lane>& lanes, const std::vector<int>& cores);

// Runs in different lanes that go one after another: a run waits for its
// turn, and ends it (when its Turn object goes, whether it threw or not).
class Turns {
 public:
  class Turn {
   public:
    // Waits until `n` turns have ended.
    Turn(Turns& turns, std::size_t n);
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn();

   private:
    Turns& turns_;
  };

  // Waits until `n` turns have ended.
  void wait_for(std::size_t n);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t ended_ = 0;
};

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
