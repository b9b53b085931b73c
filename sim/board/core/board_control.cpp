// The live scene: commands from the control channel change the light, the
// counts, the sensor's presence and the interrupt line while the firmware runs.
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
  return !text.empty() && *end == '\0' && errno == 0 && std::isfinite(out) && out >= min && out <= max;
}

bool count(const std::string& text, std::uint16_t& out) {
  double v = 0;
  if (!number(text, 0, 65535, v) || v != std::floor(v)) return false;
  out = static_cast<std::uint16_t>(v);
  return true;
}

}  // namespace

void Board::poll_control() {
  if (!control_ || ++control_poll_ % 8 != 0) return;
  const SceneControl::Input in = control_->take();
  for (const std::string& problem : in.problems) diag_ << "quillon-sim: control: " << problem << "\n";
  for (const std::string& line : in.lines) apply_command(line);
}

void Board::apply_command(const std::string& line) {
  std::istringstream words(line.substr(0, line.find('#')));
  std::string cmd, arg, extra;
  if (!(words >> cmd)) return;  // blank or comment
  words >> arg;
  const bool one_word = !(words >> extra);
  std::string error;
  sensor_.advance_to(now());  // the change starts now, not at the last catch-up
  double lux = 0;
  std::uint16_t ch0 = 0, ch1 = 0;
  if (cmd == "lux" && one_word && number(arg, 0, 1e7, lux)) {
    sensor_.set_lux(lux);
  } else if (cmd == "counts" && one_word && arg.find(',') != std::string::npos &&
             count(arg.substr(0, arg.find(',')), ch0) && count(arg.substr(arg.find(',') + 1), ch1)) {
    sensor_.set_counts(ch0, ch1);
  } else if (cmd == "unplug" && arg.empty()) {
    // Bus and supply go: back in its power-on state when plugged in again.
    sensor_.power_cycle();
    sensor_.set_present(false);
  } else if (cmd == "plug" && arg.empty()) {
    sensor_.set_present(true);
  } else if (cmd == "reset" && arg.empty()) {
    request_reset(Rcc::kPinRstF, "by the reset button (NRST)");
  } else if (cmd == "int" && one_word && (arg == "low" || arg == "high" || arg == "off")) {
    options_.int_force = arg == "low" ? IntForce::kLow : (arg == "high" ? IntForce::kHigh : IntForce::kNone);
  } else {
    diag_ << "quillon-sim: control: cannot do '" << escaped_text(line) << "' (commands: " << kCommands << ")\n";
    return;
  }
  diag_ << "quillon-sim: control at " << at_time() << ": " << escaped_text(line) << "\n";
  ff_.disturb();
  collect_edges();  // PA8 may follow at once
  recompute_deadline();
}

}  // namespace quillon::sim
