// Core state the wires do not show: the board library runs the image in this
// process, and the exception priorities are read back from its SCS.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "core/board.h"
#include "quillon_sim.h"

namespace quillon::e2e {
namespace {

TEST(FirmwareCore, SystemHandlersAndTheTickRunAtTheHighestPriorityWithGrouping3) {
  QUILLON_REQUIRE_FIRMWARE();
  sim::BoardConfig options;
  options.elf = firmware_elf();
  options.fast = true;
  options.time_s = 2.55;  // past the bring-up and the first pass
  std::string console;
  std::ostringstream diag;
  sim::Board board(
      options, [&](std::uint8_t b) { console += static_cast<char>(b); }, diag);
  ASSERT_EQ(board.run(), kExitNormal) << diag.str();
  EXPECT_EQ(console.rfind("READ ID = 0x90\n\t", 0), 0U) << console;

  const sim::Scs& scs = board.scs();
  // PRIGROUP 3: all four implemented bits are pre-emption priority.
  EXPECT_EQ(scs.prigroup(), 3U);
  // The tick is set to the lowest level when it starts; the clock set-up
  // raises it back to 0.
  for (int exc : {sim::kMemManage, sim::kBusFault, sim::kUsageFault, sim::kSvCall, sim::kDebugMon, sim::kPendSv,
                  sim::kSysTickExc}) {
    EXPECT_EQ(scs.group_priority(exc), 0) << "exception " << exc;
  }
}

}  // namespace
}  // namespace quillon::e2e
