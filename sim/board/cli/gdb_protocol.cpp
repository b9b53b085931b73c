/*
 * Converts between the text of gdb packets and bytes or 32-bit words. The parsers return false on
 * malformed input and may leave partial output behind, so callers use the results only after true.
 * Register words travel low byte first, whereas addresses and lengths are ordinary hex numbers,
 * high digit first.
 */
#include "cli/gdb_protocol.h"

namespace quillon::sim::gdb {
namespace {

const char kHex[] = "0123456789abcdef";

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string hex_bytes(const std::uint8_t* p, std::size_t n) {
  std::string out;
  out.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    out += kHex[p[i] >> 4];
    out += kHex[p[i] & 15];
  }
  return out;
}

std::string hex_text(const std::string& text) {
  return hex_bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

std::string hex_word(std::uint32_t v) {
  // The shifts fix the byte order whatever the host's own is: 0x08000201 becomes "01020008".
  std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                       static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
  return hex_bytes(b, 4);
}

bool parse_hex_bytes(const std::string& text, std::vector<std::uint8_t>& out) {
  // Half a byte is refused, but empty text is valid and gives no bytes.
  if (text.size() % 2 != 0) return false;
  out.clear();
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = hex_digit(text[i]), lo = hex_digit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return true;
}

bool parse_hex_number(const std::string& text, std::uint32_t& value) {
  // Eight digits fill the 32 bits, so the shift below cannot push any out.
  if (text.empty() || text.size() > 8) return false;
  value = 0;
  for (char c : text) {
    int d = hex_digit(c);
    if (d < 0) return false;
    value = value << 4 | static_cast<std::uint32_t>(d);
  }
  return true;
}

std::uint32_t le_word(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

bool parse_address_length(const std::string& text, std::uint32_t& address, std::uint32_t& length) {
  const auto comma = text.find(',');
  // A second comma fails as a non-hex digit.
  return comma != std::string::npos && parse_hex_number(text.substr(0, comma), address) &&
         parse_hex_number(text.substr(comma + 1), length);
}

bool unescape_binary(const std::string& text, std::vector<std::uint8_t>& out) {
  out.clear();
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '}') {
      out.push_back(static_cast<std::uint8_t>(text[i]));
      continue;
    }
    if (++i == text.size()) return false;  // an escape with nothing after it
    // '}' followed by 0x03 yields 0x23, '#', which unescaped would have ended the packet early.
    out.push_back(static_cast<std::uint8_t>(text[i] ^ 0x20));
  }
  return true;
}

}  // namespace quillon::sim::gdb
