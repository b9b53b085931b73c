// The console's formatter on the host: numbers in decimal and hexadecimal
// with their padding, whole lines of pieces, and the piece types refused.
#include "console_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// The output the formatter writes to: it takes characters one at a time, so the tests need no
// console.
struct StringOut {
  std::string text;
  void put(char c) { text += c; }
};

template <typename... Pieces>
std::string format(const Pieces&... pieces) {
  StringOut out;
  console::format_to(out, pieces...);
  return out.text;
}

// A piece the formatter accepts.
template <typename T>
concept Piece = requires(StringOut& out, const T& value) {
  // Checked but not evaluated: a refusal must show in overload resolution or a constraint, since
  // an error inside the body of write_piece would not make this false.
  console::write_piece(out, value);
};

static_assert(Piece<const char*> && Piece<char*> && Piece<console::Number>);
// == binds tighter than &&, so only the last term is compared: unsigned long is accepted exactly
// where long has 4 bytes, and refused where it has 8.
static_assert(Piece<uint8_t> && Piece<uint16_t> && Piece<uint32_t> && Piece<unsigned long> == (sizeof(long) == 4));
static_assert(!Piece<int> && !Piece<int8_t> && !Piece<int16_t> && !Piece<long>, "a signed number would need a sign");
static_assert(!Piece<char> && !Piece<bool>, "a char or bool would print as a number");
static_assert(!Piece<uint64_t> && !Piece<double>);

struct NumberCase {
  const char* name;
  console::Number number;
  const char* expected;
};

// The second argument is a minimum width: 5 at width 3 gains two zeros, while 1234 keeps its four
// digits. Zero still prints one digit at width 0, and a decimal width of 200 stops at ten digits,
// the length of 4294967295.
const NumberCase kNumbers[] = {
    {"zero", console::dec(0), "0"},
    {"one digit", console::dec(7), "7"},
    {"largest uint32", console::dec(4294967295u), "4294967295"},
    {"powers of ten", console::dec(1000000000u), "1000000000"},
    {"padded to three", console::dec(5, 3), "005"},
    {"zero padded to three", console::dec(0, 3), "000"},
    {"wider than its padding", console::dec(1234, 3), "1234"},
    {"padded to one", console::dec(9, 1), "9"},
    {"no padding asked", console::dec(0, 0), "0"},
    {"padding capped at ten digits", console::dec(42, 200), "0000000042"},
    {"hex zero", console::hex(0, 2), "00"},
    {"hex one digit", console::hex(0xF, 2), "0F"},
    {"hex upper case", console::hex(0xAB, 2), "AB"},
    {"hex of the sensor's ID", console::hex(0x90, 2), "90"},
    {"hex wider than its width", console::hex(0x123, 2), "123"},
    {"hex eight digits", console::hex(0xABC, 8), "00000ABC"},
    {"hex largest uint32", console::hex(0xFFFFFFFFu, 2), "FFFFFFFF"},
    {"hex no width", console::hex(0x10, 0), "10"},
};

TEST(ConsoleFormat, NumbersInEachBaseAndWidth) {
  for (const NumberCase& c : kNumbers) {
    // The loop carries on after a mismatch, so the name tells which case failed.
    EXPECT_EQ(format(c.number), c.expected) << c.name;
  }
}

TEST(ConsoleFormat, PlainUnsignedTypesAreDecimal) {
  EXPECT_EQ(format(uint8_t{255}, ",", uint16_t{65535}, ",", uint32_t{4294967295u}, ",", 0u), "255,65535,4294967295,0");
}

TEST(ConsoleFormat, WholeLinesOfPieces) {
  const char* gain = "16x";
  char command[] = "gian";
  // The fraction is put together from pieces: 2, a dot and 5 padded to three give 2.005; without
  // the padding it would read 2.5.
  EXPECT_EQ(
      format("> set: gain ", gain, ", cycles ", uint16_t{148}, ", attenuation ", 2u, ".", console::dec(5, 3), "\n\t"),
      "> set: gain 16x, cycles 148, attenuation 2.005\n\t");
  EXPECT_EQ(format("READ ID = 0x", console::hex(0x90, 2), "\n\t"), "READ ID = 0x90\n\t");
  EXPECT_EQ(format("> unknown command '", command, "'\n\t"), "> unknown command 'gian'\n\t");
  // Text passes through as it is: no format characters.
  EXPECT_EQ(format("100% %s %u"), "100% %s %u");
}

TEST(ConsoleFormat, EmptyAndNullTextWriteNothing) {
  // Typed as a pointer to text, because a bare nullptr would be deduced as std::nullptr_t.
  const char* none = nullptr;
  EXPECT_EQ(format("[", "", none, "]"), "[]");
  EXPECT_EQ(format(), "");
}

}  // namespace
