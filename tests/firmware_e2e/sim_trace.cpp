/*
 * Turns the simulator's stderr lines into records that tests can compare. Each line first loses
 * its optional time stamp, then is matched against the I2C pattern or a plain prefix; lines that
 * do not match are left out and the order of the trace is kept.
 */
#include "sim_trace.h"

#include <cstdio>
#include <regex>

namespace quillon::e2e {

namespace {

// Takes up to two digits at a time, with or without spaces between: "83 0A" and "830A" both give
// 0x83, 0x0A. stoul throws on text that is not hex, which the pattern in i2c_transactions keeps
// out.
std::vector<std::uint8_t> hex_bytes(const std::string& s) {
  std::vector<std::uint8_t> bytes;
  std::size_t at = 0;
  while (at < s.size()) {
    while (at < s.size() && s[at] == ' ') ++at;
    if (at >= s.size()) break;
    std::size_t used = 0;
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(s.substr(at, 2), &used, 16)));
    at += used;
  }
  return bytes;
}

std::string hex(std::uint8_t b) {
  char text[4];
  std::snprintf(text, sizeof text, "%02X", b);
  return text;
}

}  // namespace

// The stamp needs a decimal point and a space after it: "12 foo" comes back whole, without a time.
TraceLine split_trace_line(const std::string& line) {
  // A leading "12.345678" or "[12.345678 s]" style stamp.
  static const std::regex stamped(R"(^\s*\[?\s*([0-9]+\.[0-9]+)\s*s?\s*\]?:?\s+(.*)$)");
  std::smatch m;
  if (std::regex_match(line, m, stamped)) return TraceLine{std::stod(m[1].str()), m[2].str()};
  return TraceLine{std::nullopt, line};
}

std::string I2cTransaction::shape() const {
  std::string s = read ? "R" : "W";
  for (std::uint8_t b : sent) s += " " + hex(b);
  return s;
}

std::vector<I2cTransaction> i2c_transactions(const std::vector<std::string>& trace) {
  static const std::regex transaction(R"(^i2c (W|R) (\S+) \[([0-9A-Fa-f ]*)\](?: -> \[([0-9A-Fa-f ]*)\])? (.+)$)");
  std::vector<I2cTransaction> list;
  for (const std::string& raw : trace) {
    const TraceLine line = split_trace_line(raw);
    std::smatch m;
    if (!std::regex_match(line.text, m, transaction)) continue;
    I2cTransaction t;
    t.seconds = line.seconds.value_or(0);
    t.read = m[1].str() == "R";
    t.address = m[2].str();
    t.sent = hex_bytes(m[3].str());
    // Group 4 is unmatched when the line has no "-> [...]" part; str() is then empty, and so is
    // received.
    t.received = hex_bytes(m[4].str());
    t.status = m[5].str();
    list.push_back(t);
  }
  return list;
}

std::vector<TraceLine> trace_events(const std::vector<std::string>& trace, const std::string& prefix) {
  std::vector<TraceLine> found;
  for (const std::string& raw : trace) {
    TraceLine line = split_trace_line(raw);
    if (line.text.rfind(prefix, 0) == 0) found.push_back(std::move(line));
  }
  return found;
}

}  // namespace quillon::e2e
