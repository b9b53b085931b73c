// Timestamped wire edges of the bus models, for the waveform dump.
//
// A bus model knows the edges of a byte when the byte starts, long before the
// board's clock reaches them, and the board does not step per edge. So each
// model schedules edges with their exact times and releases them once
// advance_to() has passed them; the board collects them with move_edges_to()
// and writes them in time order. The models never call BoardPort::wire().
#pragma once

#include <algorithm>
#include <cstddef>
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

// Items by time, those at the same time in the order they were added: a
// multimap's order, kept in a vector, as a model has only a few pending at a
// time and adds and drops them at every byte (no allocation per item).
template <typename T>
class TimeQueue {
 public:
  using Item = std::pair<Picoseconds, T>;
  void add(Picoseconds at, const T& value) {
    const auto later = std::upper_bound(items_.begin(), items_.end(), at,
                                        [](Picoseconds t, const Item& item) { return t < item.first; });
    items_.insert(later, Item{at, value});
  }
  bool empty() const { return items_.empty(); }
  const Item& front() const { return items_.front(); }
  void pop_front() { items_.erase(items_.begin()); }
  // The items up to `t` (their count from the front).
  std::size_t count_until(Picoseconds t) const {
    return static_cast<std::size_t>(std::upper_bound(items_.begin(), items_.end(), t,
                                                     [](Picoseconds at, const Item& item) { return at < item.first; }) -
                                    items_.begin());
  }
  const Item& operator[](std::size_t i) const { return items_[i]; }
  void drop_front(std::size_t n) { items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(n)); }
  // Drops the items after `t` for which `drop` holds.
  template <typename Drop>
  void drop_after(Picoseconds t, Drop drop) {
    const auto from = items_.begin() + static_cast<std::ptrdiff_t>(count_until(t));
    items_.erase(std::remove_if(from, items_.end(), [&drop](const Item& item) { return drop(item.second); }),
                 items_.end());
  }

 private:
  std::vector<Item> items_;
};

class EdgeQueue {
 public:
  // Edges at the same time keep the order they were scheduled in.
  void schedule(Wire w, bool level, Picoseconds at) { pending_.add(at, std::pair{w, level}); }

  // Moves the edges up to `now` to the ready list, leaving out those that do
  // not change their wire's level.
  void release_until(Picoseconds now) {
    const std::size_t due = pending_.count_until(now);
    for (std::size_t i = 0; i < due; ++i) {
      auto [w, level] = pending_[i].second;
      bool& current = level_[static_cast<std::size_t>(w)];
      if (current == level) continue;
      current = level;
      ready_.push(Edge{w, level, pending_[i].first});
    }
    pending_.drop_front(due);
  }

  // Forgets edges scheduled after `t` (the transfer was cut short).
  void cancel_after(Picoseconds t) {
    pending_.drop_after(t, [](const std::pair<Wire, bool>&) { return true; });
  }

  std::vector<Edge> take() { return ready_.take(); }
  void move_to(std::vector<Edge>& out) { ready_.move_to(out); }

 private:
  TimeQueue<std::pair<Wire, bool>> pending_;
  ReadyEdges ready_;
  bool level_[4] = {true, true, true, true};  // every wire idles high
};

}  // namespace quillon::sim
