// Timestamped wire edges of the bus models, for the waveform dump.
//
// A bus model knows the edges of a byte when the byte starts, long before the
// board's clock reaches them, and the board does not step per edge. So each
// model schedules edges with their exact times and releases them once
// advance_to() has passed them; the board collects them with move_edges_to()
// and writes them in time order. The models never call BoardPort::wire().
#pragma once

#include <cstddef>
#include <map>
#include <utility>
#include <vector>

#include "core/peripheral.h"

namespace quillon::sim {

struct Edge {
  Wire w;
  bool level;
  Picoseconds at;
};

// Released edges, oldest first, until the board collects them.
class ReadyEdges {
 public:
  // Edges kept when nobody collects them; older ones are dropped.
  static constexpr std::size_t kMax = 1u << 18;

  void push(const Edge& e) {
    if (edges_.size() >= kMax) edges_.erase(edges_.begin(), edges_.begin() + kMax / 2);
    edges_.push_back(e);
  }
  std::vector<Edge> take() { return std::exchange(edges_, {}); }
  // Appends the edges to `out` and forgets them, keeping the buffer.
  void move_to(std::vector<Edge>& out) {
    out.insert(out.end(), edges_.begin(), edges_.end());
    edges_.clear();
  }

 private:
  std::vector<Edge> edges_;
};

class EdgeQueue {
 public:
  // Edges at the same time keep the order they were scheduled in.
  void schedule(Wire w, bool level, Picoseconds at) { pending_.emplace(at, std::pair{w, level}); }

  // Moves the edges up to `now` to the ready list, leaving out those that do
  // not change their wire's level.
  void release_until(Picoseconds now) {
    auto it = pending_.begin();
    for (; it != pending_.end() && it->first <= now; ++it) {
      auto [w, level] = it->second;
      bool& current = level_[static_cast<std::size_t>(w)];
      if (current == level) continue;
      current = level;
      ready_.push(Edge{w, level, it->first});
    }
    pending_.erase(pending_.begin(), it);
  }

  // Forgets edges scheduled after `t` (the transfer was cut short).
  void cancel_after(Picoseconds t) { pending_.erase(pending_.upper_bound(t), pending_.end()); }

  std::vector<Edge> take() { return ready_.take(); }
  void move_to(std::vector<Edge>& out) { ready_.move_to(out); }

 private:
  std::multimap<Picoseconds, std::pair<Wire, bool>> pending_;
  ReadyEdges ready_;
  bool level_[4] = {true, true, true, true};  // every wire idles high
};

}  // namespace quillon::sim
