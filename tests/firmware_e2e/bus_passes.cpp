/*
 * Cuts one ordered list of I2C transactions into the bring-up and the passes after it, and holds
 * the shapes a fault-free run should show. One splitter looks for time gaps; the other counts
 * transactions and takes from the console whether a pass was longer. Both copy transactions in
 * order, so the input must be in bus order.
 */
#include "bus_passes.h"

#include <algorithm>
#include <cstddef>

namespace quillon::e2e {

std::vector<std::string> shapes(const std::vector<I2cTransaction>& transactions) {
  std::vector<std::string> s;
  s.reserve(transactions.size());
  for (const I2cTransaction& t : transactions) s.push_back(t.shape());
  return s;
}

// The qualifier is needed: inside the class the member's own name hides the free function.
std::vector<std::string> BusPass::shapes() const { return e2e::shapes(transactions); }

BusRun split_passes(const std::vector<I2cTransaction>& all) {
  // Well above a pass's own few milliseconds, well below the pause.
  constexpr double kGapSeconds = 0.2;
  BusRun run;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const I2cTransaction& t = all[i];
    if (i < kBringUpTransactions) {
      run.bring_up.push_back(t);
      continue;
    }
    // The gap runs from the previous transaction, not the pass's start. Index 6 opens a pass
    // whatever its time, so `passes.back()` below always exists.
    const bool gap = i == kBringUpTransactions || t.seconds - all[i - 1].seconds > kGapSeconds;
    if (gap) run.passes.push_back(BusPass{t.seconds, {}});
    run.passes.back().transactions.push_back(t);
  }
  return run;
}

namespace {

// An empty list counts as acknowledged, so callers that need a full set-up check its size as well.
bool all_acked(const std::vector<I2cTransaction>& transactions) {
  for (const I2cTransaction& t : transactions) {
    if (!t.acked()) return false;
  }
  return true;
}

}  // namespace

bool BusPass::acked() const { return all_acked(transactions); }

bool BusSetUp::acked() const { return all_acked(transactions); }

// With transaction 23 refused (index 22) and the line high, passes 0 and 1 take indices 6-13 and
// 14-21, pass 2 takes 22-29, the set-up 30-34, and pass 3 starts at 35.
BusRun split_by_console(const std::vector<I2cTransaction>& all, const ConsoleLog& console) {
  constexpr std::size_t kPassTransactions = 8;
  constexpr std::size_t kReArmWrites = 2;
  BusRun run;
  std::size_t at = 0;
  // Clamps at the end of the trace, so the last part may be short or empty.
  auto take = [&](std::size_t n) {
    std::vector<I2cTransaction> part(all.begin() + static_cast<std::ptrdiff_t>(at),
                                     all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), at + n)));
    at += part.size();
    return part;
  };
  run.bring_up = take(kBringUpTransactions);
  // The identification read is skipped: its refusal calls for no new set-up. The size test comes
  // first and keeps `begin() + 1` valid.
  bool set_up_acked = run.bring_up.size() == kBringUpTransactions &&
                      all_acked(std::vector<I2cTransaction>(run.bring_up.begin() + 1, run.bring_up.end()));
  for (std::size_t k = 0; k < console.passes.size() && at < all.size(); ++k) {
    const Pass& printed = console.passes[k];
    BusPass pass;
    pass.start = all[at].seconds;
    pass.set_up_acked = set_up_acked;
    pass.transactions = take(kPassTransactions + (printed.interrupt == 0 ? kReArmWrites : 0));
    const bool set_up_follows = !pass.acked() || !set_up_acked;
    run.passes.push_back(std::move(pass));
    if (set_up_follows && at < all.size()) {
      run.set_ups.push_back(BusSetUp{k, take(kSetUpWrites)});
      set_up_acked = run.set_ups.back().transactions.size() == kSetUpWrites && run.set_ups.back().acked();
    }
  }
  return run;
}

// A pass cut short by the end of the run fails on its count, even if every shape in it fits.
bool matches(const BusPass& pass, const std::vector<std::string>& expected) {
  if (pass.transactions.size() != expected.size()) return false;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const I2cTransaction& t = pass.transactions[i];
    if (t.acked() && t.shape() != expected[i]) return false;
  }
  return true;
}

// Channel reads low byte first, thresholds 2000 (0x07D0) and 50000 (0xC350)
// low threshold first, re-arm: interrupt clear, then power and ADC on.
const std::vector<std::string>& quiet_pass_shapes() {
  static const std::vector<std::string> s{"R D4", "R D5", "R D6", "R D7", "W 83 D0", "W 84 07", "W 85 50", "W 86 C3"};
  return s;
}

const std::vector<std::string>& rearm_pass_shapes() {
  static const std::vector<std::string> s = [] {
    std::vector<std::string> v = quiet_pass_shapes();
    v.insert(v.end(), {"W E1 18", "W 80 03"});
    return v;
  }();
  return s;
}

const std::vector<std::string>& bring_up_shapes() {
  static const std::vector<std::string> s{"R D2", "W 80 01", "W 81 6C", "W 80 03", "W 82 18", "W 87 02"};
  return s;
}

// Both iterators come from the same static vector, which the first call builds.
const std::vector<std::string>& set_up_shapes() {
  static const std::vector<std::string> s(bring_up_shapes().begin() + 1, bring_up_shapes().end());
  return s;
}

}  // namespace quillon::e2e
