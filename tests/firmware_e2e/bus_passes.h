// Splits the I2C traffic of a run into the bring-up and the measuring passes.
// The bring-up is always six transactions (one per HAL call, refused or not);
// after it the passes are bursts of traffic with the 500 ms pause between
// them. A refused address carries no command byte, so the split goes by time,
// not by content.
#pragma once

#include <string>
#include <vector>

#include "console_grammar.h"
#include "sim_trace.h"

namespace quillon::e2e {

// The shape of each transaction, in order.
std::vector<std::string> shapes(const std::vector<I2cTransaction>& transactions);

struct BusPass {
  double start = 0;  // time of the pass's first transaction
  std::vector<I2cTransaction> transactions;
  // The set-up before this pass had every write acknowledged (split_by_console).
  bool set_up_acked = true;
  std::vector<std::string> shapes() const;
  bool acked() const;  // every transaction of the pass
};

// A set-up run again after a pass: its five writes.
struct BusSetUp {
  std::size_t after_pass = 0;
  std::vector<I2cTransaction> transactions;
  bool acked() const;
};

struct BusRun {
  std::vector<I2cTransaction> bring_up;  // identification read and sensor set-up
  std::vector<BusPass> passes;
  std::vector<BusSetUp> set_ups;  // set-ups after the first (split_by_console)
};

inline constexpr std::size_t kBringUpTransactions = 6;
inline constexpr std::size_t kSetUpWrites = 5;

// By time: for runs in which the sensor is never set up again.
BusRun split_passes(const std::vector<I2cTransaction>& all);

// By the firmware's order, which the console tells: the bring-up, then per
// printed pass its eight transactions (ten when it reported the line low and
// re-armed), then five set-up writes when the pass had a refused transaction
// or its own set-up had one.
BusRun split_by_console(const std::vector<I2cTransaction>& all, const ConsoleLog& console);

// True when every acknowledged transaction of the pass has the shape at its
// position in `expected` and the pass has as many transactions.
bool matches(const BusPass& pass, const std::vector<std::string>& expected);

// The transactions every pass makes while the interrupt line reads high.
const std::vector<std::string>& quiet_pass_shapes();
// ... and while it reads low: the same, then the re-arm.
const std::vector<std::string>& rearm_pass_shapes();
// Identification read, then the five set-up writes.
const std::vector<std::string>& bring_up_shapes();
// The five set-up writes alone.
const std::vector<std::string>& set_up_shapes();

}  // namespace quillon::e2e
