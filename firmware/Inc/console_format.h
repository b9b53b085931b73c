// The console's formatter: a line is a list of pieces, each a text, an
// unsigned number in decimal, or a number with a fixed least count of
// decimal or hexadecimal digits. The pieces' types are checked where the
// line is written: a signed number, a char or a bool does not compile.
// No heap, no C library: it writes to any output with put(char), so the
// firmware sends it to the UART and the host tests collect it in a string.
#pragma once

#include <stdint.h>

namespace console {

// A number and how it is written: base 10 or 16 (upper-case digits), at
// least min_digits digits with leading zeros, more when the value needs them.
struct Number {
  uint32_t value;
  uint8_t base;
  uint8_t min_digits;
};

// Decimal, zero-padded to min_digits: dec(5, 3) is "005".
constexpr Number dec(uint32_t value, uint8_t min_digits = 1) { return {value, 10u, min_digits}; }
// Upper-case hexadecimal, zero-padded to digits: hex(0x90, 2) is "90".
constexpr Number hex(uint32_t value, uint8_t digits) { return {value, 16u, digits}; }

// The most digits a Number gives: the padding is capped here (4294967295
// needs 10 decimal digits, 0xFFFFFFFF 8).
inline constexpr uint8_t kMaxDigits = 10;

// Writes the digits of n, most significant first, to out; returns how many.
constexpr uint8_t number_digits(Number n, char (&out)[kMaxDigits]) {
  constexpr char kDigitChars[] = "0123456789ABCDEF";
  const uint32_t base = n.base == 16u ? 16u : 10u;
  uint8_t count = 1;
  for (uint32_t rest = n.value / base; rest != 0u; rest /= base) ++count;
  if (count < n.min_digits) count = n.min_digits < kMaxDigits ? n.min_digits : kMaxDigits;
  uint32_t value = n.value;
  for (uint8_t i = count; i > 0u; --i) {
    out[i - 1u] = kDigitChars[value % base];  // zeros once the value is used up
    value /= base;
  }
  return count;
}

// The unsigned integer types of at most 32 bits: written as dec(value).
template <typename T>
inline constexpr bool kIsUnsigned32 = false;
template <>
inline constexpr bool kIsUnsigned32<unsigned char> = true;
template <>
inline constexpr bool kIsUnsigned32<unsigned short> = true;
template <>
inline constexpr bool kIsUnsigned32<unsigned int> = true;
template <>
inline constexpr bool kIsUnsigned32<unsigned long> = sizeof(unsigned long) <= 4u;

// A text, up to its terminating NUL; a null pointer writes nothing.
template <typename Out>
constexpr void write_piece(Out& out, const char* text) {
  if (text == nullptr) return;
  for (; *text != '\0'; ++text) out.put(*text);
}

template <typename Out>
constexpr void write_piece(Out& out, Number n) {
  char digits[kMaxDigits];  // number_digits fills what is read
  const uint8_t count = number_digits(n, digits);
  for (uint8_t i = 0; i < count; ++i) out.put(digits[i]);
}

template <typename Out, typename T>
requires kIsUnsigned32<T>
constexpr void write_piece(Out& out, T value) { write_piece(out, dec(value)); }

// Writes the pieces in order.
template <typename Out, typename... Pieces>
constexpr void format_to(Out& out, const Pieces&... pieces) {
  (write_piece(out, pieces), ...);
}

}  // namespace console
