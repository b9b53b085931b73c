#include "bus_passes.h"

namespace quillon::e2e {

std::vector<std::string> shapes(const std::vector<I2cTransaction>& transactions) {
  std::vector<std::string> s;
  s.reserve(transactions.size());
  for (const I2cTransaction& t : transactions) s.push_back(t.shape());
  return s;
}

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
    const bool gap = i == kBringUpTransactions || t.seconds - all[i - 1].seconds > kGapSeconds;
    if (gap) run.passes.push_back(BusPass{t.seconds, {}});
    run.passes.back().transactions.push_back(t);
  }
  return run;
}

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

}  // namespace quillon::e2e
