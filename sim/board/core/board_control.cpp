// The live scene: changes of the light, the counts, the sensor's presence,
// the interrupt line and the reset button while the firmware runs, from a
// scene input attached to the board.
#include "core/board.h"

namespace quillon::sim {

void Board::poll_control() {
  if (!scene_input_ || ++scene_poll_ % 8 != 0) return;
  scene_input_->poll(*this);
}

void Board::change_scene(const SceneChange& change, const std::string& told) {
  sensor_.advance_to(now());  // the change starts now, not at the last catch-up
  switch (change.what) {
    case SceneChange::What::kLux: sensor_.set_lux(change.lux); break;
    case SceneChange::What::kCounts: sensor_.set_counts(change.ch0, change.ch1); break;
    case SceneChange::What::kUnplug:
      // Bus and supply go: back in its power-on state when plugged in again.
      sensor_.power_cycle();
      sensor_.set_present(false);
      break;
    case SceneChange::What::kPlug: sensor_.set_present(true); break;
    case SceneChange::What::kReset: request_reset(Rcc::kPinRstF, "by the reset button (NRST)"); break;
    case SceneChange::What::kInt: options_.int_force = change.int_force; break;
  }
  diag_ << "quillon-sim: control at " << at_time() << ": " << told << "\n";
  ff_.disturb();
  collect_edges();  // PA8 may follow at once
  recompute_deadline();
}

}  // namespace quillon::sim
