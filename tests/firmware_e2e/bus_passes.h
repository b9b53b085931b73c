// Splits the I2C traffic of a run into the bring-up and the measuring passes.
// The bring-up is always six transactions (one per HAL call, refused or not);
// after it the passes are bursts of traffic with the 500 ms pause between
// them. A refused address carries no command byte, so the split goes by time,
// not by content.
#pragma once

#include <string>
#include <vector>

#include "sim_trace.h"

namespace quillon::e2e {

// The shape of each transaction, in order.
std::vector<std::string> shapes(const std::vector<I2cTransaction>& transactions);

struct BusPass {
  double start = 0;  // time of the pass's first transaction
  std::vector<I2cTransaction> transactions;
  std::vector<std::string> shapes() const;
};

struct BusRun {
  std::vector<I2cTransaction> bring_up;  // identification read and sensor set-up
  std::vector<BusPass> passes;
};

inline constexpr std::size_t kBringUpTransactions = 6;

BusRun split_passes(const std::vector<I2cTransaction>& all);

// True when every acknowledged transaction of the pass has the shape at its
// position in `expected` and the pass has as many transactions.
bool matches(const BusPass& pass, const std::vector<std::string>& expected);

// The transactions every pass makes while the interrupt line reads high.
const std::vector<std::string>& quiet_pass_shapes();
// ... and while it reads low: the same, then the re-arm.
const std::vector<std::string>& rearm_pass_shapes();
// Identification read, then the five set-up writes.
const std::vector<std::string>& bring_up_shapes();

}  // namespace quillon::e2e
