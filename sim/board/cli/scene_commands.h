// The live scene's command language, one command a line on the control
// channel: lux L, counts CH0,CH1, unplug, plug, int low|high|off, reset (the
// NRST button); '#' starts a comment.
#pragma once

#include <ostream>
#include <string>

#include "cli/scene_control.h"
#include "core/board_attachments.h"

namespace quillon::sim {

struct SceneCommand {
  enum class Kind { kBlank, kChange, kUnknown };
  Kind kind = Kind::kBlank;
  SceneChange change;  // for kChange
};

SceneCommand parse_scene_command(const std::string& line);

// Applies the channel's commands to the board as they come; what it refuses
// is shown on `diag`.
class SceneCommands final : public SceneInput {
 public:
  // Throws SimError when `source` cannot be read (see SceneControl).
  SceneCommands(const std::string& source, std::ostream& diag) : channel_(source), diag_(diag) {}
  void poll(Board& board) override;

 private:
  SceneControl channel_;
  std::ostream& diag_;
};

}  // namespace quillon::sim
