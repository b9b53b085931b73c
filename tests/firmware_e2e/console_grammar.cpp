/*
 * Checks captured console text byte by byte against the fixed message sequence and turns it into a
 * ConsoleLog. parse_console moves one offset forward through the stream; at each step the line
 * matchers say whether the text there is a whole message, the start of one, or neither. A whole
 * message advances the offset, a start ends parsing with the tail kept in `rest`, and anything
 * else ends it with `error` set. Whatever was recognised before that point stays in the log.
 */
#include "console_grammar.h"

#include <cctype>

namespace quillon::e2e {

namespace {

constexpr std::size_t kMaxLuxDigits = 5;  // the value never exceeds 65535
constexpr std::uint32_t kMaxLux = 65535;

enum class Match { Yes, No, Prefix };  // Prefix: input ended inside the message

// Empty input counts as Prefix, so callers get "ended here" and not a mismatch when the stream
// stops exactly between two messages.
Match literal(std::string_view in, std::string_view text) {
  if (in.substr(0, text.size()) == text) return Match::Yes;
  if (in.size() < text.size() && text.substr(0, in.size()) == in) return Match::Prefix;
  return Match::No;
}

bool is_upper_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// Valid only for characters that passed is_upper_hex. "90" gives 9 * 16 + 0 = 144.
int hex_value(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

// "READ ID = 0x%02X\n\t": exactly two upper-case hex digits.
Match id_line(std::string_view in, std::uint8_t& id, std::size_t& length) {
  const Match head = literal(in, kIdPrefix);
  if (head != Match::Yes) return head;
  std::string_view digits = in.substr(kIdPrefix.size());
  for (std::size_t i = 0; i < 2; ++i) {
    if (i >= digits.size()) return Match::Prefix;
    if (!is_upper_hex(digits[i])) return Match::No;
  }
  // The loop has proved that two digits exist, so substr(2) cannot throw. `id` and `length` are
  // written only once the line end matches too.
  const Match end = literal(digits.substr(2), kEnd);
  if (end != Match::Yes) return end;
  id = static_cast<std::uint8_t>(hex_value(digits[0]) * 16 + hex_value(digits[1]));
  length = kIdPrefix.size() + 2 + kEnd.size();
  return Match::Yes;
}

// "lux = %d\n\t" for a value 0..65535: no sign, no leading zero.
Match lux_line(std::string_view in, std::uint32_t& lux, std::size_t& length) {
  const Match head = literal(in, kLuxPrefix);
  if (head != Match::Yes) return head;
  std::string_view body = in.substr(kLuxPrefix.size());
  std::size_t n = 0;
  std::uint32_t value = 0;
  // Takes up to six digits, one more than allowed, so that an overlong number is seen as such. Six
  // digits still fit 32 bits, so `value` cannot wrap before the range check.
  while (n < body.size() && std::isdigit(static_cast<unsigned char>(body[n])) && n < kMaxLuxDigits + 1) {
    value = value * 10 + static_cast<std::uint32_t>(body[n] - '0');
    ++n;
  }
  // The input ended among the digits: "lux = 12" may still grow into a valid line, while "lux =
  // 01" cannot, because of its leading zero.
  if (n == body.size()) return n <= kMaxLuxDigits && !(n > 1 && body[0] == '0') ? Match::Prefix : Match::No;
  if (n == 0 || n > kMaxLuxDigits || (n > 1 && body[0] == '0') || value > kMaxLux) return Match::No;
  const Match end = literal(body.substr(n), kEnd);
  if (end != Match::Yes) return end;
  lux = value;
  length = kLuxPrefix.size() + n + kEnd.size();
  return Match::Yes;
}

// Limits the excerpt in an error message to 40 bytes and escapes what would not show. The mask
// after the shift keeps the table index within 0..15 even where char is signed.
std::string printable(std::string_view s) {
  std::string out;
  for (char c : s.substr(0, 40)) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (std::isprint(static_cast<unsigned char>(c))) {
      out += c;
    } else {
      out += "\\x" + std::string(1, "0123456789ABCDEF"[(c >> 4) & 0xF]) + "0123456789ABCDEF"[c & 0xF];
    }
  }
  return out;
}

}  // namespace

std::size_t ConsoleLog::complete_passes() const {
  std::size_t n = 0;
  for (const Pass& p : passes) n += p.interrupt.has_value() ? 1U : 0U;
  return n;
}

std::string lux_pass_text(std::uint32_t lux, int interrupt) {
  return std::string(kLuxPrefix) + std::to_string(lux) + std::string(kEnd) +
         std::string(interrupt ? kInterruptHigh : kInterruptLow);
}

ConsoleLog parse_console(std::string_view stream) {
  ConsoleLog log;
  std::size_t at = 0;
  // Captures `at` by reference, so the message gives the offset reached when it is called.
  auto fail = [&](const char* expected) {
    log.error = std::string("at byte ") + std::to_string(at) + ": expected " + expected + ", found \"" +
                printable(stream.substr(at)) + "\"";
    return log;
  };
  // A cut message is not an error: `error` stays empty and ok() remains true.
  auto cut = [&]() {
    log.rest = std::string(stream.substr(at));
    return log;
  };

  // Identification line.
  if (at == stream.size()) return log;
  std::size_t length = 0;
  std::uint8_t id = 0;
  const Match id_ok = id_line(stream, id, length);
  // Both forms are tried because they share the start "READ ID ", and a stream cut there is a
  // Prefix of either.
  const Match id_failed = literal(stream, kIdFailed);
  if (id_ok == Match::Yes) {
    log.has_id_line = log.id_read_ok = true;
    log.id = id;
    at += length;
  } else if (id_failed == Match::Yes) {
    log.has_id_line = true;
    at += kIdFailed.size();
  } else if (id_ok == Match::Prefix || id_failed == Match::Prefix) {
    return cut();
  } else {
    return fail("the identification line");
  }

  // Set-up line.
  const Match init = literal(stream.substr(at), kInitLine);
  if (init == Match::Prefix) return cut();
  if (init == Match::No) return fail("the set-up line");
  log.has_init_line = true;
  at += kInitLine.size();

  // Passes: a result line, then an interrupt line, perhaps the set-up line.
  while (at < stream.size()) {
    const std::string_view in = stream.substr(at);
    Pass pass;
    pass.offset = at;
    std::uint32_t lux = 0;
    // The three result lines begin with different letters, so at most one can match.
    const Match l = lux_line(in, lux, length);
    const Match s = literal(in, kSaturated);
    const Match f = literal(in, kNotResponding);
    if (l == Match::Yes) {
      pass.lux = lux;
    } else if (s == Match::Yes) {
      pass.result = PassResult::Saturated;
      length = kSaturated.size();
    } else if (f == Match::Yes) {
      pass.result = PassResult::NotResponding;
      length = kNotResponding.size();
    } else if (l == Match::Prefix || s == Match::Prefix || f == Match::Prefix) {
      return cut();
    } else {
      return fail("a lux, saturated or not-responding line");
    }
    at += length;
    // Stored before its interrupt line is read, so a run that stops here keeps the result, with
    // `interrupt` empty and the pass left out of complete_passes().
    log.passes.push_back(pass);

    const std::string_view next = stream.substr(at);
    if (next.empty()) return log;
    const Match high = literal(next, kInterruptHigh);
    const Match low = literal(next, kInterruptLow);
    if (high == Match::Yes || low == Match::Yes) {
      log.passes.back().interrupt = high == Match::Yes ? 1 : 0;
      // Both interrupt lines have the same length, so one size serves either.
      at += kInterruptHigh.size();
    } else if (high == Match::Prefix || low == Match::Prefix) {
      return cut();
    } else {
      return fail("an interrupt line");
    }

    // The set-up line again, when the sensor is set up anew after a fault.
    const Match again = literal(stream.substr(at), kInitLine);
    // Also taken when the stream ends right after an interrupt line, which leaves `rest` empty. A
    // No falls through, and the loop reads the same bytes as the next result line.
    if (again == Match::Prefix) return cut();
    if (again == Match::Yes) {
      log.passes.back().set_up_line_after = true;
      at += kInitLine.size();
    }
  }
  return log;
}

}  // namespace quillon::e2e
