// Strict reader of the firmware's console stream. The board prints an
// identification line, the set-up line, then per measuring pass one result
// line (lux, saturated or not responding) and one interrupt-line report, and
// after a pass that starts a new set-up the set-up line again. Any
// other byte sequence is an error; a run stopped by the time limit may end in
// the middle of a message, which is kept as `rest`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::e2e {

// The firmware's messages, spelled out here apart from the firmware's sources
// so a wrong byte there shows up as a mismatch.
inline constexpr std::string_view kIdPrefix = "READ ID = 0x";
inline constexpr std::string_view kIdFailed = "READ ID failed: sensor not responding\n\t";
inline constexpr std::string_view kInitLine = "---- i2c sensor init ----\n\t";
inline constexpr std::string_view kLuxPrefix = "lux = ";
inline constexpr std::string_view kSaturated = "too bright: sensor saturated\n\t";
inline constexpr std::string_view kNotResponding = "sensor not responding\n\t";
inline constexpr std::string_view kInterruptHigh = "interrupt = 1\n\t";
inline constexpr std::string_view kInterruptLow = "interrupt = 0\n\t";
inline constexpr std::string_view kEnd = "\n\t";
// The start of a run with the model's sensor (ID register 0x9B, printed masked).
inline constexpr std::string_view kStartLines = "READ ID = 0x90\n\t---- i2c sensor init ----\n\t";

enum class PassResult { Lux, Saturated, NotResponding };

struct Pass {
  PassResult result = PassResult::Lux;
  std::uint32_t lux = 0;           // for PassResult::Lux
  std::optional<int> interrupt;    // 0 or 1; empty if the run stopped before it
  std::size_t offset = 0;          // where the result line starts in the stream
  bool set_up_line_after = false;  // the set-up line followed: a new set-up began
};

struct ConsoleLog {
  std::string error;  // empty when the stream obeys the grammar
  bool has_id_line = false;
  bool id_read_ok = false;
  std::uint8_t id = 0;  // as printed
  bool has_init_line = false;
  std::vector<Pass> passes;
  std::string rest;  // unfinished message at the end of the stream

  bool ok() const { return error.empty(); }
  // Passes that printed both of their lines.
  std::size_t complete_passes() const;
};

ConsoleLog parse_console(std::string_view stream);

// The console text of one complete pass, as the firmware prints it.
std::string lux_pass_text(std::uint32_t lux, int interrupt);

}  // namespace quillon::e2e
