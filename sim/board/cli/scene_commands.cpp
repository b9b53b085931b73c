/*
 * Turns lines from the control channel into scene changes for the board. A poll takes what the
 * channel has gathered, prints its problems first, then parses and applies the lines in the order
 * they came. Parsing touches no board state; a line that does not fit a command as a whole is
 * reported and changes nothing.
 */
#include "cli/scene_commands.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "core/board.h"

namespace quillon::sim {
namespace {

constexpr const char* kCommands = "lux L, counts CH0,CH1, unplug, plug, int low|high|off, reset";

bool number(const std::string& text, double min, double max, double& out) {
  errno = 0;
  char* end = nullptr;
  out = std::strtod(text.c_str(), &end);
  // The whole text must be consumed, so 800x is refused at the x. strtod also accepts inf and nan,
  // which isfinite turns away.
  return !text.empty() && *end == '\0' && errno == 0 && std::isfinite(out) && out >= min && out <= max;
}

bool count(const std::string& text, std::uint16_t& out) {
  double v = 0;
  // Tested before the cast, which would cut 1.5 to 1; 2e3 passes as 2000.
  if (!number(text, 0, 65535, v) || v != std::floor(v)) return false;
  out = static_cast<std::uint16_t>(v);
  return true;
}

}  // namespace

SceneCommand parse_scene_command(const std::string& line) {
  std::istringstream words(line.substr(0, line.find('#')));
  std::string cmd, arg, extra;
  SceneCommand c;
  if (!(words >> cmd)) return c;  // blank or comment
  words >> arg;
  const bool one_word = !(words >> extra);
  c.kind = SceneCommand::Kind::kChange;
  SceneChange& s = c.change;
  using What = SceneChange::What;
  if (cmd == "lux" && one_word && number(arg, 0, 1e7, s.lux)) {
    s.what = What::kLux;
  } else if (cmd == "counts" && one_word && arg.find(',') != std::string::npos &&
             count(arg.substr(0, arg.find(',')), s.ch0) && count(arg.substr(arg.find(',') + 1), s.ch1)) {
    // Split at the first comma: 1000,200 gives 1000 and 200, while 1,2,3 leaves 2,3, which count
    // refuses.
    s.what = What::kCounts;
  } else if (cmd == "unplug" && arg.empty()) {
    s.what = What::kUnplug;
  } else if (cmd == "plug" && arg.empty()) {
    s.what = What::kPlug;
  } else if (cmd == "reset" && arg.empty()) {
    s.what = What::kReset;
  } else if (cmd == "int" && one_word && (arg == "low" || arg == "high" || arg == "off")) {
    s.what = What::kInt;
    s.int_force = arg == "low" ? IntForce::kLow : (arg == "high" ? IntForce::kHigh : IntForce::kNone);
  } else {
    // The change may already hold a refused number; this kind keeps poll from applying it.
    c.kind = SceneCommand::Kind::kUnknown;
  }
  return c;
}

void SceneCommands::poll(Board& board) {
  const SceneControl::Input in = channel_.take();
  for (const std::string& problem : in.problems) diag_ << "quillon-sim: control: " << problem << "\n";
  for (const std::string& line : in.lines) {
    const SceneCommand c = parse_scene_command(line);
    if (c.kind == SceneCommand::Kind::kChange) {
      board.change_scene(c.change, escaped_text(line));
    } else if (c.kind == SceneCommand::Kind::kUnknown) {
      diag_ << "quillon-sim: control: cannot do '" << escaped_text(line) << "' (commands: " << kCommands << ")\n";
    }
  }
}

}  // namespace quillon::sim
