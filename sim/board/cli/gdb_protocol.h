// The encodings of gdb's remote protocol: hex bytes and numbers, the target's
// little-endian words, and the escaped binary data of vFlashWrite.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quillon::sim::gdb {

std::string hex_bytes(const std::uint8_t* p, std::size_t n);
std::string hex_text(const std::string& text);
// Little-endian, as the target sends its registers.
std::string hex_word(std::uint32_t v);
bool parse_hex_bytes(const std::string& text, std::vector<std::uint8_t>& out);
// At most 8 hex digits.
bool parse_hex_number(const std::string& text, std::uint32_t& value);
std::uint32_t le_word(const std::uint8_t* p);
// "addr,length" of m, M, Z, z and vFlashErase packets.
bool parse_address_length(const std::string& text, std::uint32_t& address, std::uint32_t& length);
// Binary data as gdb sends it: '}' escapes the next byte (XOR 0x20).
bool unescape_binary(const std::string& text, std::vector<std::uint8_t>& out);

}  // namespace quillon::sim::gdb
