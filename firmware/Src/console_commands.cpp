// Console commands: receive ring, line editor and the commands.
#include "console_commands.h"

#include <string.h>

#include "TSL2581.h"
#include "console.h"
#include "main.h"
#include "run_settings.h"
#include "settings_store.h"
#include "tsl2581_settings.h"
#include "usart.h"
#include "watchdog.h"

namespace {

// Filled by the interrupt, emptied by Console_Poll between passes; one slot
// stays free. A pass takes about 0.45 s, in which a terminal pasting at full
// speed sends several lines: 255 bytes hold four full ones.
constexpr uint32_t kRingSize = 256;
uint8_t ring[kRingSize];
// Equal indices mean an empty ring, so a full one holds 255 bytes and head stops one slot short of
// tail. Each index has a single writer, which lets the interrupt and the main loop share the ring
// without masking interrupts.
volatile uint32_t ring_head = 0;        // written by the interrupt only
volatile uint32_t ring_tail = 0;        // written by Console_Poll only
volatile bool ring_overflowed = false;  // a byte found the ring full

constexpr uint32_t kMaxLine = 63;
// The line under construction outlives a call of Console_Poll, so a command may arrive spread over
// several polls. The extra byte is for the NUL that end_of_line adds.
char line[kMaxLine + 1];
uint32_t line_length = 0;
bool line_too_long = false;

constexpr uint32_t kPollStepMs = 10;  // a command waits at most this long in a pause
constexpr uint8_t kBackspace = 0x08, kDelete = 0x7F;

// Indexed by the ANALOG value. The same strings are printed and matched against the argument of
// gain, so changing one changes what the command accepts; the help and error texts repeat them by
// hand.
constexpr const char* kGainNames[4] = {"1x", "8x", "16x", "111x"};

}  // namespace

extern "C" const char* Gain_Name(uint16_t gain_index) { return gain_index < 4u ? kGainNames[gain_index] : "?"; }

namespace {

// Several flags can be set at once: an internal reset of the STM32F1 also pulls NRST and sets the
// pin flag. The specific causes are therefore tested first and the pin last.
const char* reset_cause() {
  if ((reset_flags & RCC_CSR_IWDGRSTF) != 0u) return "watchdog";
  if ((reset_flags & RCC_CSR_SFTRSTF) != 0u) return "software";
  if ((reset_flags & RCC_CSR_PORRSTF) != 0u) return "power-on";
  if ((reset_flags & RCC_CSR_PINRSTF) != 0u) return "reset pin";
  return "unknown";
}

// A whole number 0..max with nothing after it; false otherwise.
bool parse_number(const char* text, uint32_t max, uint32_t& out, const char** end = nullptr) {
  uint32_t value = 0;
  const char* p = text;
  if (*p < '0' || *p > '9') return false;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10u + static_cast<uint32_t>(*p - '0');
    // Checked after each digit, so value never exceeds max before the next multiplication. With
    // max 65535 it reaches at most 655359, and however long the input, 32 bits cannot overflow.
    if (value > max) return false;
  }
  // A caller that passes end gets the first character after the digits and must check the rest
  // itself; without it, trailing text is refused.
  if (end != nullptr) {
    *end = p;
  } else if (*p != '\0') {
    return false;
  }
  out = value;
  return true;
}

void reply_settings(const char* what) {
  // The attenuation is split into whole and thousandths, the latter padded to three digits: 2050
  // prints as 2.050. gain_index must be 0..3 here, since the name table is read without a check.
  console::print("> ", what, ": gain ", kGainNames[run_settings.gain_index], ", cycles ", run_settings.cycles,
                 ", interval ", run_settings.pause_ms, " ms, thresholds ", run_settings.threshold_low, ",",
                 run_settings.threshold_high, ", attenuation ", run_settings.attenuation_milli / 1000u, ".",
                 console::dec(run_settings.attenuation_milli % 1000u, 3), ", decimals ", run_settings.decimals,
                 ", format ", run_settings.format_json ? "json" : "text", "\n\t");
}

// Reprograms the sensor for new gain or cycles and waits out the first
// integration, so the next pass reads counts taken wholly at them.
void new_gain_or_cycles() { Watchdog_Delay(Program_Gain_Cycles()); }

void command_gain(const char* arg) {
  for (uint8_t g = 0; g < 4; ++g) {
    if (strcmp(arg, kGainNames[g]) == 0) {
      // The name is valid but the driver picks the gain in this build, so leave the loop for the
      // refusal below.
      if (tsl2581::kAutoRange) break;
      // Stored before the sensor is programmed, because Program_Gain_Cycles takes gain and cycles
      // from run_settings.
      run_settings.gain_index = g;
      new_gain_or_cycles();
      reply_settings("set");
      return;
    }
  }
  if (tsl2581::kAutoRange) {
    console::print("> gain: this build ranges automatically (QUILLON_AUTO_RANGE=ON)\n\t");
  } else if (strcmp(arg, "auto") == 0) {
    console::print("> gain auto: needs a build with QUILLON_AUTO_RANGE=ON\n\t");
  } else {
    console::print("> gain: allowed 1x, 8x, 16x, 111x\n\t");
  }
}

void command_cycles(const char* arg) {
  uint32_t n = 0;
  // From 64 cycles on a channel's full scale is 65535 counts, as the
  // saturation check of every build expects.
  if (tsl2581::kAutoRange || !parse_number(arg, 255, n) || n < tsl2581::kFullScaleCycles) {
    console::print(tsl2581::kAutoRange ? "> cycles: this build ranges automatically (QUILLON_AUTO_RANGE=ON)\n\t"
                                       : "> cycles: allowed 64..255\n\t");
    return;
  }
  run_settings.cycles = static_cast<uint16_t>(n);
  new_gain_or_cycles();
  reply_settings("set");
}

void command_interval(const char* arg) {
  uint32_t ms = 0;
  if (!parse_number(arg, 60000, ms)) {
    console::print("> interval: allowed 0..60000 (ms)\n\t");
    return;
  }
  // Console_Wait received its duration by value, so a change made during a pause counts from the
  // next one.
  run_settings.pause_ms = ms;
  reply_settings("set");
}

void command_thresholds(const char* arg) {
  uint32_t low = 0, high = 0;
  const char* comma = nullptr;
  // The first number may stop at the comma, the second must end the text: "100,2000" passes, "100,
  // 2000" fails at the space. Both are parsed into locals, so a refused pair leaves the old
  // thresholds whole. The sensor gets new ones at the next pass's interrupt step.
  if (!parse_number(arg, 65535, low, &comma) || *comma != ',' || !parse_number(comma + 1, 65535, high) || low > high) {
    console::print("> thresholds: allowed LOW,HIGH, 0..65535 counts, LOW <= HIGH\n\t");
    return;
  }
  run_settings.threshold_low = static_cast<uint16_t>(low);
  run_settings.threshold_high = static_cast<uint16_t>(high);
  reply_settings("set");
}

// "F", "F.f", "F.ff" or "F.fff", 0.001..100.000, in thousandths.
bool parse_factor(const char* text, uint32_t& milli) {
  uint32_t whole = 0;
  const char* p = nullptr;
  if (!parse_number(text, 100, whole, &p)) return false;
  uint32_t fraction = 0, digits = 0;
  if (*p == '.') {
    // Stops after three digits; a fourth stays at p and fails the end-of-text test below.
    for (++p; *p >= '0' && *p <= '9' && digits < 3; ++p, ++digits)
      fraction = fraction * 10u + static_cast<uint32_t>(*p - '0');
    if (digits == 0u) return false;
  }
  // Scales a short fraction to thousandths: "2.5" gives 5 with one digit, then 500, so milli is
  // 2500. Without a point, fraction stays 0.
  for (; digits < 3u; ++digits) fraction *= 10u;
  milli = whole * 1000u + fraction;
  // The range is tested on the sum, since "100.001" passes the whole-number limit and "0.000" is
  // well formed. milli is already written when this returns false, so callers use it only on true.
  return *p == '\0' && milli >= 1u && milli <= 100000u;
}

void command_attenuation(const char* arg) {
  uint32_t milli = 0;
  if (!parse_factor(arg, milli)) {
    console::print("> attenuation: allowed 0.001..100 (up to 3 decimals; 2 for glass that passes half the light)\n\t");
    return;
  }
  run_settings.attenuation_milli = milli;
  reply_settings("set");
}

void command_decimals(const char* arg) {
  uint32_t n = 0;
  if (!parse_number(arg, 3, n)) {
    console::print("> decimals: allowed 0..3\n\t");
    return;
  }
  run_settings.decimals = static_cast<uint8_t>(n);
  reply_settings("set");
}

void command_format(const char* arg) {
  if (strcmp(arg, "text") != 0 && strcmp(arg, "json") != 0) {
    console::print("> format: allowed text, json\n\t");
    return;
  }
  // Only the two accepted words get here, so the first letter decides.
  run_settings.format_json = arg[0] == 'j';
  reply_settings("set");
}

void command_help() {
  console::print(
      "> commands: help, version, status, gain 1x|8x|16x|111x, cycles N (64..255),\n\t"
      "> interval MS (0..60000), thresholds LOW,HIGH (counts), attenuation F, decimals N (0..3),\n\t"
      "> format text|json, save, defaults\n\t");
}

void command_save() {
  const char* failed = Settings_Save();
  if (failed != nullptr) {
    console::print("> save failed at the flash ", failed, "\n\t");
    return;
  }
  reply_settings("saved");
}

void command_defaults() {
  // Flash first: if the erase fails, the running settings stay as they were.
  const char* failed = Settings_Erase();
  if (failed != nullptr) {
    console::print("> defaults failed at the flash ", failed, "\n\t");
    return;
  }
  // Compared before run_settings is overwritten; the sensor is reprogrammed, and its integration
  // waited for, only if gain or cycles really change.
  const bool sensor_differs =
      run_settings.gain_index != tsl2581::kGainIndex || run_settings.cycles != tsl2581::kIntegrationCycles;
  run_settings = kBuiltSettings;
  if (sensor_differs && !tsl2581::kAutoRange) new_gain_or_cycles();
  reply_settings("defaults");
}

void command_version() {
  console::print("> Quillon ", QUILLON_FIRMWARE_VERSION, ", built with gain ", kGainNames[tsl2581::kGainIndex],
                 ", cycles ", tsl2581::kIntegrationCycles, ", interval ", tsl2581::kPassPauseMs, " ms, thresholds ",
                 tsl2581::kThresholdLow, ",", tsl2581::kThresholdHigh, ", auto-range ",
                 tsl2581::kAutoRange ? "on" : "off", "\n\t");
  console::print("> reset by ", reset_cause(), "\n\t");
}

void command_status() {
  reply_settings("status");
  console::print("> last counts ", Channel_0, ",", Channel_1, ", bus faults ", bus_fault_passes, "\n\t");
}

// Splits text in place at the first space, so "gain 8x" becomes "gain" and "8x". Commands that
// need an argument get "" when it is absent, which their own checks refuse with the allowed
// values. Those without one are unknown if anything follows the space.
void execute(char* text) {
  char* arg = strchr(text, ' ');
  if (arg != nullptr) *arg++ = '\0';
  const bool has_arg = arg != nullptr && *arg != '\0';
  if (strcmp(text, "help") == 0 && !has_arg) {
    command_help();
  } else if (strcmp(text, "version") == 0 && !has_arg) {
    command_version();
  } else if (strcmp(text, "status") == 0 && !has_arg) {
    command_status();
  } else if (strcmp(text, "gain") == 0) {
    command_gain(has_arg ? arg : "");
  } else if (strcmp(text, "cycles") == 0) {
    command_cycles(has_arg ? arg : "");
  } else if (strcmp(text, "interval") == 0) {
    command_interval(has_arg ? arg : "");
  } else if (strcmp(text, "thresholds") == 0) {
    command_thresholds(has_arg ? arg : "");
  } else if (strcmp(text, "attenuation") == 0) {
    command_attenuation(has_arg ? arg : "");
  } else if (strcmp(text, "decimals") == 0) {
    command_decimals(has_arg ? arg : "");
  } else if (strcmp(text, "format") == 0) {
    command_format(has_arg ? arg : "");
  } else if (strcmp(text, "save") == 0 && !has_arg) {
    command_save();
  } else if (strcmp(text, "defaults") == 0 && !has_arg) {
    command_defaults();
  } else {
    console::print("> unknown command '", text, "'\n\t");
    command_help();
  }
}

void end_of_line() {
  if (line_too_long) {
    console::print("> line refused: longer than 63 characters\n\t");
  } else if (line_length != 0u) {
    // An empty line does nothing, so the LF of a CR LF pair is harmless after the CR has run the
    // command.
    line[line_length] = '\0';
    execute(line);
  }
  line_length = 0;
  line_too_long = false;
}

void edit_line(uint8_t byte) {
  if (byte == '\r' || byte == '\n') {
    end_of_line();
  } else if (byte == kBackspace || byte == kDelete) {
    // Once a line is too long, characters have been dropped uncounted, so backspace cannot repair
    // it and it stays refused until its end.
    if (line_length != 0u && !line_too_long) --line_length;
  } else if (line_length == kMaxLine) {
    line_too_long = true;
  } else {
    line[line_length++] = static_cast<char>(byte);
  }
}

}  // namespace

extern "C" void USART2_IRQHandler(void) {
  // Drains the UART until a negative value says nothing is left.
  for (int byte = hal::uart::take_received(&huart2); byte >= 0; byte = hal::uart::take_received(&huart2)) {
    const uint32_t next = (ring_head + 1u) % kRingSize;
    if (next == ring_tail) {
      ring_overflowed = true;  // this line cannot be whole
      // The byte is dropped, but the loop goes on emptying the receiver.
      continue;
    }
    ring[ring_head] = static_cast<uint8_t>(byte);
    ring_head = next;
  }
}

extern "C" void Console_Commands_Init(void) {
  hal::uart::enable_receive_interrupt(&huart2);
  HAL_NVIC_SetPriority(USART2_IRQn, 1u, 0u);  // below the tick: time-outs still advance
  HAL_NVIC_EnableIRQ(USART2_IRQn);
}

// Runs in the main loop, from the pause between passes, so commands change run_settings while no
// pass is using them.
extern "C" void Console_Poll(void) {
  if (ring_overflowed) {
    ring_overflowed = false;
    line_too_long = true;
  }
  // The head is read again each time, so bytes that arrive while a command runs are handled in the
  // same call.
  while (ring_tail != ring_head) {
    const uint8_t byte = ring[ring_tail];
    // Moved only after the byte is copied out, because this frees the slot for the interrupt.
    ring_tail = (ring_tail + 1u) % kRingSize;
    edit_line(byte);
  }
}

extern "C" void Console_Wait(uint32_t ms) {
  // In steps, the same ticks in all as one wait of ms.
  while (ms > kPollStepMs) {
    HAL_Delay(kPollStepMs);
    Console_Poll();
    Watchdog_Refresh();
    ms -= kPollStepMs;
  }
  // The remainder, at most 10 ms: a wait of 25 runs as 10, 10 and 5. With 0 the loop is skipped,
  // yet the console is still served and the watchdog fed once, so commands work at interval 0.
  HAL_Delay(ms);
  Console_Poll();
  Watchdog_Refresh();
}
