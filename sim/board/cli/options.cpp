/*
 * Turns the command line into an Options value, or throws UsageError with a message meant for the
 * user. parse_options walks the arguments once; apply_option looks each option up in one of two
 * tables, and the matching rule sets a flag or runs a handler that checks the value and stores it.
 * All of them write to one Parse, which carries the growing Options and a few notes for later.
 * Scene files are read during that walk. check_together and add_warnings run after it, because
 * options may come in any order.
 */
#include "cli/options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string_view>

namespace quillon::sim {
namespace {

// Formats a limit for an error message. %g drops trailing zeros, so 1e6 reads 1000000 where
// std::to_string would give 1000000.000000, and 15 significant digits keep 0.1 as 0.1. The longest
// result, sign and exponent included, fits in 32 characters.
std::string number_text(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

// Reads a whole string as a number between min and max, both ends included; a caller that must
// exclude an end tests for it afterwards, as apply_time does with 0. Exponents work: "1e3" gives
// 1000.
double parse_number(std::string_view option, const std::string& text, double min, double max) {
  // strtod sets errno on a range error but never clears it, so a value left by an earlier call
  // would look like a failure.
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  // Each test catches something the others let through: empty text converts to 0 with end at the
  // terminator, "5s" leaves end on the 's', and "nan" converts cleanly and then compares false
  // with both limits.
  if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(v) || v < min || v > max) {
    throw UsageError(std::string(option) + ": invalid value '" + text + "' (allowed: a number from " +
                     number_text(min) + " to " + number_text(max) + ")");
  }
  return v;
}

// Reads a whole decimal number from 0 to max. Only the upper limit is a parameter, so handlers
// that need a larger minimum, such as --nack-at or --lsi, test for it themselves.
std::uint64_t parse_unsigned(std::string_view option, const std::string& text, std::uint64_t max) {
  errno = 0;
  char* end = nullptr;
  // Built before any test because both throws below use the same text.
  const std::string bad = std::string(option) + ": invalid value '" + text + "' (allowed: a whole number from 0 to " +
                          std::to_string(max) + ")";
  // strtoull accepts a minus sign and wraps the result: "-1" would become 18446744073709551615,
  // which passes when max is UINT64_MAX.
  if (text.empty() || text[0] == '-' || text[0] == '+') throw UsageError(bad);
  // Base 10 is fixed, so "010" is ten rather than octal eight, and "0x10" stops at the 'x' and is
  // refused.
  unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  // errno matters when max is UINT64_MAX: a larger number is clamped to exactly that value, which
  // `v > max` cannot notice.
  if (*end != '\0' || errno != 0 || v > max) throw UsageError(bad);
  return v;
}

// The same file (an existing path on the same device and inode).
bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  // stat follows symbolic links, and device plus inode identify the file itself, so "a", "./a" and
  // a link to it all match where comparing names would not. If either path cannot be examined the
  // answer is false; an output file that does not exist yet therefore conflicts with nothing.
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Splits at the one comma: "3,7" gives "3" and "7". No comma or a second one is an error. A half
// may come back empty, as in "3,"; the number parsers that the callers pass the halves to refuse
// it.
std::pair<std::string, std::string> split_pair(std::string_view option, const std::string& text) {
  auto comma = text.find(',');
  if (comma == std::string::npos || text.find(',', comma + 1) != std::string::npos) {
    throw UsageError(std::string(option) + ": expected two values separated by a comma, got '" + text + "'");
  }
  return {text.substr(0, comma), text.substr(comma + 1)};
}

// Upper limit for the times that handlers read with parse_number, about eleven and a half days of
// simulated time.
constexpr double kMaxSeconds = 1e6;
// A line that takes a millisecond to rise is no bus; a sensor clock off by
// more than a fifth is no working part.
constexpr std::uint64_t kMaxRiseTimeNs = 1'000'000;
constexpr double kMaxSensorClockPpm = 200'000;

// "T:L" (a step to L at T seconds) or "T:~L" (a ramp that reaches L at T).
LightSchedule::Point parse_lux_point(std::string_view option, const std::string& text) {
  // `option` only opens the error message. For --lux-at it is the option's name; read_scene passes
  // the file and line instead, so both sources share this parser and its wording.
  const auto p = LightSchedule::parse_point(text);
  if (!p) throw UsageError(std::string(option) + ": expected T:L or T:~L (seconds, lux), got '" + text + "'");
  return *p;
}

// A scene file's text, from a regular file, a FIFO or a terminal, and of a
// bounded size (a scene is a few hundred points at most).
constexpr std::size_t kMaxSceneBytes = 1 << 20;
constexpr std::size_t kMaxSceneLine = 256;

// Reads the whole file into memory before any line is parsed. Failures found while the descriptor
// is open are noted in variables and thrown only after the close, so no path out of here leaks it.
std::string read_scene_text(const std::string& path) {
  // Opening a FIFO for reading waits here until something opens it for writing.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw UsageError("--scene: cannot read '" + path + "': " + std::strerror(errno));
  struct stat st {};
  // Tested on the open descriptor rather than the path, so the file judged is the one that is
  // read. Directories and block devices are refused, and so are character devices that are not
  // terminals, some of which never reach an end.
  const bool readable =
      ::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode) || (S_ISCHR(st.st_mode) && ::isatty(fd)));
  std::string text;
  bool too_long = false;
  int error = 0;
  if (readable) {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      // A signal that interrupts the read before any data came is no error; the read is simply
      // repeated.
      if (n < 0 && errno == EINTR) continue;
      // Saved at once, since the close below may change errno before the message is made.
      if (n < 0) error = errno;
      if (n <= 0) break;
      // Tested before appending, so the text never grows past the limit. A file of exactly 1048576
      // bytes still passes; one byte more is too long.
      if (text.size() + static_cast<std::size_t>(n) > kMaxSceneBytes) {
        too_long = true;
        break;
      }
      text.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  if (!readable) throw UsageError("--scene: '" + path + "' is not a regular file, FIFO or terminal");
  if (error != 0) throw UsageError("--scene: cannot read '" + path + "': " + std::strerror(error));
  if (too_long) throw UsageError("--scene: '" + path + "' is longer than " + std::to_string(kMaxSceneBytes) + " bytes");
  return text;
}

// A scene file: one point a line, "T L" or "T ~L"; '#' starts a comment.
std::vector<LightSchedule::Point> read_scene(const std::string& path) {
  std::istringstream in(read_scene_text(path));
  std::vector<LightSchedule::Point> points;
  std::string line;
  // The count goes up for blank and comment lines too, so the number in a message matches what an
  // editor shows.
  for (int n = 1; std::getline(in, line); ++n) {
    // Runs before the comment is cut off, so a long comment counts towards the 256 bytes as well.
    // The line feed does not count, as getline has removed it.
    if (line.size() > kMaxSceneLine || line.find('\0') != std::string::npos) {
      throw UsageError("--scene: " + path + " line " + std::to_string(n) + ": longer than " +
                       std::to_string(kMaxSceneLine) + " bytes or holding a NUL byte");
    }
    // Without a '#', find returns npos and substr keeps the whole line.
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string t, l, extra;
    // Nothing but white space is left: a blank line or one with only a comment. Extraction also
    // treats a carriage return as white space, so lines ending in CR LF read the same.
    if (!(words >> t)) continue;
    std::string where = "--scene: " + path;
    where += " line ";
    where += std::to_string(n);
    // Exactly two words are wanted; a third one means a malformed line, not something to ignore.
    if (!(words >> l) || (words >> extra)) throw UsageError(where + ": expected 'T L' or 'T ~L'");
    // Rebuilt in the form --lux-at takes, so one parser serves both: the line "10 ~300" becomes
    // "10:~300".
    t += ':';
    t += l;
    points.push_back(parse_lux_point(where, t));
  }
  return points;
}

// "T:TEXT": TEXT typed at T simulated seconds; \r, \n, \t, \b (backspace),
// \xHH and \\ stand for their bytes.
Options::Typed parse_typed(std::string_view option, const std::string& text) {
  // Only the first colon separates, so the text may hold more of them: "2:12:30" types "12:30" at
  // 2 seconds. "2:" is accepted and gives an empty text.
  const auto colon = text.find(':');
  const std::string bad = std::string(option) + ": expected T:TEXT (seconds, then the text), got '" + text + "'";
  if (colon == std::string::npos || colon == 0) throw UsageError(bad);
  Options::Typed t{parse_number(option, text.substr(0, colon), 0, kMaxSeconds), {}};
  for (std::size_t i = colon + 1; i < text.size(); ++i) {
    if (text[i] != '\\') {
      t.text += text[i];
      continue;
    }
    // Moves on to the character after the backslash. The test must come before the switch reads
    // it, as a backslash may be the last character.
    if (++i == text.size()) throw UsageError(std::string(option) + ": a lone backslash ends '" + text + "'");
    switch (text[i]) {
      case 'r': t.text += '\r'; break;
      case 'n': t.text += '\n'; break;
      case 't': t.text += '\t'; break;
      case 'b': t.text += '\b'; break;
      case '\\': t.text += '\\'; break;
      case 'x': {
        // i is on the 'x' here. Near the end of the text substr returns fewer than two characters,
        // which the size test below turns into an error.
        const std::string hex = text.substr(i + 1, 2);
        char* end = nullptr;
        const unsigned long v = std::strtoul(hex.c_str(), &end, 16);
        if (hex.size() != 2 || *end != '\0') throw UsageError(std::string(option) + ": \\x needs two hex digits");
        t.text += static_cast<char>(v);
        // Leaves i on the second digit, and the loop's own ++i then passes it. In "1:\x41B" the
        // 'x' is at index 3, i becomes 5, and the loop goes on at 6 with the 'B' after having
        // added an 'A' (0x41).
        i += 2;
        break;
      }
      default:
        throw UsageError(std::string(option) + ": unknown escape '\\" + text[i] +
                         "' (allowed: \\r \\n \\t \\b \\xHH \\\\)");
    }
  }
  return t;
}

}  // namespace

// One string literal, so the pointer stays valid for the whole run and the caller frees nothing.
// The text is written by hand, not made from kRules and kFlags: a new option, a changed limit or a
// changed default has to be entered here as well.
const char* usage_text() {
  return "usage: quillon-sim [options] [--elf] [ELF]\n"
         "Runs the Quillon firmware image on a simulated STM32F103RB board with a TSL2581 sensor.\n"
         "ELF defaults to build/firmware/Quillon.elf. The console (USART2) goes to standard output.\n"
         "SIGINT, SIGTERM, SIGHUP or a closed standard output end the run (exit status 0), with\n"
         "the --vcd file and the --stats figures finished.\n"
         "\n"
         "  --elf ELF         the firmware image (also: a lone argument, or any argument after --)\n"
         "  --fast            run as fast as possible (default: no faster than real time)\n"
         "  --time S          stop after S simulated seconds (exit status 0)\n"
         "  --no-ff           do not fast-forward idle and polling loops\n"
         "  --lux L           illuminance seen by the sensor\n"
         "  --counts CH0,CH1  exact raw channel counts delivered by the sensor\n"
         "  --no-sensor       no sensor on the bus (its address is not acknowledged)\n"
         "  --int low|high    the sensor's interrupt output (open drain) held low, or released\n"
         "                    (PA8 then reads what its pull-up makes of it)\n"
         "  --hse crystal|external|none\n"
         "                    what drives OSC_IN: an 8 MHz crystal (starts only with HSEBYP clear;\n"
         "                    the default), an external 8 MHz clock such as a Nucleo's ST-LINK MCO\n"
         "                    (starts only with HSEBYP set), or nothing (never starts)\n"
         "  --no-crystal      the same as --hse none\n"
         "  --lux-at T:L      the light steps to L lux at T simulated seconds (repeatable)\n"
         "  --lux-at T:~L     the light ramps linearly from the point before to L lux at T\n"
         "  --scene FILE      light schedule, one 'T L' or 'T ~L' a line ('#' comments)\n"
         "  --terminal BAUD[,FRAME]\n"
         "                    the serial terminal on the console (default 115200,8N1); a USART\n"
         "                    programmed otherwise prints what that terminal would show\n"
         "  --strict          end the run at the first reported problem (exit status 7)\n"
         "  --nack-rate P     probability 0..1 that an address is not acknowledged\n"
         "  --nack-at N       the N-th I2C transaction's address is not acknowledged (repeatable)\n"
         "  --unplug T1,T2    the sensor loses bus and power from T1 to T2 simulated seconds\n"
         "                    and comes back in its power-on state (repeatable)\n"
         "  --sda-stuck T1[,T2]  SDA is held low from T1 (until T2) simulated seconds\n"
         "  --sda-hold-clocks T,N  from T s the sensor holds SDA low until it has seen N SCL clocks\n"
         "  --rise-time NS    a released SCL or SDA line takes NS nanoseconds to rise (default 1000)\n"
         "  --sensor-clock-ppm P  the sensor's oscillator runs P ppm slow (+) or fast (-)\n"
         "                    (default 0, or QUILLON_SIM_SENSOR_CLOCK_PPM)\n"
         "  --i2c-busy-lock   I2C1's BUSY flag locked at power-on by the pins' analog filters\n"
         "  --i2c-busy-lock-at T  the same lock, from T simulated seconds\n"
         "  --nack-byte N     the N-th data byte written to the sensor is refused (repeatable)\n"
         "  --trace           decoded I2C transactions and peripheral events on standard error\n"
         "  --vcd FILE        write SCL, SDA, USART2 TX and PA8 as a value change dump\n"
         "  --control SOURCE  live scene commands, one a line, from standard input (-) or a FIFO:\n"
         "                    lux L, counts CH0,CH1, unplug, plug, int low|high|off, reset (the NRST button)\n"
         "  --serial pty      the console on a pseudo-terminal (its path on standard error); what is\n"
         "                    typed there reaches USART2 RX. The console ends lines in LF with no CR:\n"
         "                    picocom -b 115200 --imap lfcrlf PTY, or minicom with Ctrl-A U (screen\n"
         "                    cannot add the CR)\n"
         "  --gdb PORT        gdb remote-protocol server on 127.0.0.1:PORT (0: any free port, printed\n"
         "                    on standard error): gdb-multiarch ELF -ex 'target remote :PORT'\n"
         "  --gdb-wait        halt before the first instruction until gdb attaches\n"
         "  --type T:TEXT     TEXT typed on the console's terminal at T simulated seconds, at its\n"
         "                    baud rate (repeatable; escapes \\r \\n \\t \\b \\xHH \\\\)\n"
         "  --flash-state FILE  the last flash page (the firmware's saved settings) read from FILE\n"
         "                    at start when it exists and written back after every change\n"
         "  --lsi HZ          the LSI clocking the independent watchdog, 30000..60000 (default 40000)\n"
         "  --stats           print run figures on standard error at exit\n"
         "  --seed N          seed for random fault injection\n"
         "  --help            show this text\n"
         "  --version         show the simulator's version\n"
         "\n"
         "Exit status: 0 stopped by --time or a signal; 1 simulator error; 2 usage error;\n"
         "3 firmware trapped in Error_Handler; 4 in a fault handler (or locked up);\n"
         "5 in Default_Handler; 6 firmware stuck elsewhere with nothing left to wake it\n"
         "(an idle loop with interrupts masked, a sleep no interrupt can end);\n"
         "7 a problem was reported under --strict.\n";
}

namespace {

// The parse so far: the options, and what the checks after the last argument need.
struct Parse {
  Options o;
  // Set by set_elf, so a second image is refused whichever way either of them was named.
  bool have_elf = false;
  bool options_done = false;  // after "--" every argument is the image
  // Paths as given to --scene. Options receives only the points read from them, but check_together
  // needs the names to keep --vcd from overwriting one.
  std::vector<std::string> scenes;
  // Kept apart from the seed because every 64-bit number is a valid seed, so the value cannot show
  // whether it was given.
  bool seed_given = false;
};

// Shared by --elf, a lone argument and arguments after "--". Unlike --time or --lux, where a
// repeat replaces the earlier value, a second image is an error even when it names the same file.
void set_elf(Parse& p, const std::string& path) {
  if (p.have_elf) throw UsageError("more than one ELF file given ('" + p.o.elf + "' and '" + path + "')");
  if (path.empty()) throw UsageError("empty ELF file name");
  p.o.elf = path;
  p.have_elf = true;
}

// --- the options that take a value: `name` is the option, `v` its value
using Value = const std::string&;

// The handlers share the signature that kRules needs, so those that build no message from the
// option's name leave that parameter unnamed.
void apply_elf(Parse& p, std::string_view, Value v) { set_elf(p, v); }
void apply_time(Parse& p, std::string_view name, Value v) {
  p.o.time_s = parse_number(name, v, 0, kMaxSeconds);
  // parse_number includes its lower limit, so 0 gets this far and is turned away here.
  if (*p.o.time_s <= 0) throw UsageError("--time: must be above 0");
}
void apply_lux(Parse& p, std::string_view name, Value v) { p.o.lux = parse_number(name, v, 0, 1e7); }
void apply_counts(Parse& p, std::string_view name, Value v) {
  auto [a, b] = split_pair(name, v);
  // The limit is applied before narrowing: 65536 is refused, where the cast alone would turn it
  // into 0.
  p.o.counts = std::pair{static_cast<std::uint16_t>(parse_unsigned(name, a, 65535)),
                         static_cast<std::uint16_t>(parse_unsigned(name, b, 65535))};
}
void apply_int(Parse& p, std::string_view, Value v) {
  if (v != "low" && v != "high") throw UsageError("--int: expected low or high, got '" + v + "'");
  p.o.int_force = v == "low" ? IntForce::kLow : IntForce::kHigh;
}
void apply_hse(Parse& p, std::string_view, Value v) {
  if (v == "crystal") {
    p.o.hse = HseSource::kCrystal;
  } else if (v == "external") {
    p.o.hse = HseSource::kExternal;
  } else if (v == "none") {
    p.o.hse = HseSource::kNone;
  } else {
    throw UsageError("--hse: expected crystal, external or none, got '" + v + "'");
  }
}
void apply_lux_at(Parse& p, std::string_view name, Value v) { p.o.lux_at.push_back(parse_lux_point(name, v)); }
// The file is read as soon as the option is met. Its points are appended to the same list --lux-at
// fills, in command-line order, so several scenes and single points can be combined.
void apply_scene(Parse& p, std::string_view, Value v) {
  p.scenes.push_back(v);
  const std::vector<LightSchedule::Point> points = read_scene(v);
  p.o.lux_at.insert(p.o.lux_at.end(), points.begin(), points.end());
}
void apply_terminal(Parse& p, std::string_view name, Value v) {
  const auto comma = v.find(',');
  // With no comma, comma is npos and substr takes the whole value. "9600,7E1" gives 9600 and the
  // frame "7E1"; "9600" alone gets 8N1. Anything after the first comma goes to set_frame, which
  // decides whether it is a frame.
  p.o.terminal.baud = static_cast<std::uint32_t>(parse_unsigned(name, v.substr(0, comma), 10'000'000));
  if (p.o.terminal.baud < 50) throw UsageError("--terminal: baud rate below 50");
  const std::string frame = comma == std::string::npos ? "8N1" : v.substr(comma + 1);
  if (!p.o.terminal.set_frame(frame)) {
    throw UsageError("--terminal: frame must look like 8N1, 7E1 or 8O2, got '" + frame + "'");
  }
}

// --- faults on the sensor's bus
void apply_nack_rate(Parse& p, std::string_view name, Value v) { p.o.nack_rate = parse_number(name, v, 0, 1); }
// May be repeated: each use adds one number to the list, in the order given.
void apply_nack_at(Parse& p, std::string_view name, Value v) {
  const std::uint64_t n = parse_unsigned(name, v, UINT64_MAX);
  if (n == 0) throw UsageError("--nack-at: transactions count from 1");
  p.o.nack_at.push_back(n);
}
void apply_unplug(Parse& p, std::string_view name, Value v) {
  auto [a, b] = split_pair(name, v);
  const double from = parse_number(name, a, 0, kMaxSeconds), to = parse_number(name, b, 0, kMaxSeconds);
  // Equal times are refused too, since "3,3" would describe an interval of no length.
  if (to <= from) throw UsageError("--unplug: T2 must be after T1");
  p.o.unplug.emplace_back(from, to);
}
void apply_sda_stuck(Parse& p, std::string_view name, Value v) {
  // The comma decides between the two forms; split_pair would reject a value without one.
  if (v.find(',') == std::string::npos) {
    p.o.sda_stuck_s = parse_number(name, v, 0, kMaxSeconds);
    return;
  }
  auto [a, b] = split_pair(name, v);
  p.o.sda_stuck_s = parse_number(name, a, 0, kMaxSeconds);
  p.o.sda_stuck_end_s = parse_number(name, b, 0, kMaxSeconds);
  if (*p.o.sda_stuck_end_s <= *p.o.sda_stuck_s) throw UsageError("--sda-stuck: T2 must be after T1");
}
void apply_sda_hold(Parse& p, std::string_view name, Value v) {
  auto [a, b] = split_pair(name, v);
  // N can be 1 to 1000: parse_unsigned enforces the upper end, and the test below the lower.
  p.o.sda_hold = std::pair{parse_number(name, a, 0, kMaxSeconds), static_cast<unsigned>(parse_unsigned(name, b, 1000))};
  if (p.o.sda_hold->second == 0) throw UsageError("--sda-hold-clocks: N must be at least 1");
}
void apply_rise_time(Parse& p, std::string_view name, Value v) {
  p.o.rise_time_ns = parse_unsigned(name, v, kMaxRiseTimeNs);
}
// The range is symmetric, so a negative value is valid here; take_value lets it through because it
// begins with a single dash. It replaces a value taken from the environment, which parse_options
// stores before it looks at the arguments.
void apply_sensor_clock(Parse& p, std::string_view name, Value v) {
  p.o.sensor_clock_ppm = parse_number(name, v, -kMaxSensorClockPpm, kMaxSensorClockPpm);
}
void apply_busy_lock_at(Parse& p, std::string_view name, Value v) {
  p.o.busy_lock_s = parse_number(name, v, 0, kMaxSeconds);
}
void apply_nack_byte(Parse& p, std::string_view name, Value v) {
  const std::uint64_t n = parse_unsigned(name, v, UINT64_MAX);
  if (n == 0) throw UsageError("--nack-byte: bytes count from 1");
  p.o.nack_byte.push_back(n);
}
void apply_seed(Parse& p, std::string_view name, Value v) {
  p.o.seed = parse_unsigned(name, v, UINT64_MAX);
  p.seed_given = true;
}

// --- tools, console input, saved settings
void apply_vcd(Parse& p, std::string_view, Value v) {
  p.o.vcd = v;
  if (p.o.vcd.empty()) throw UsageError("--vcd: empty file name");
}
void apply_gdb(Parse& p, std::string_view name, Value v) {
  p.o.gdb_port = static_cast<std::uint16_t>(parse_unsigned(name, v, 65535));
  p.o.debugger = true;
}
void apply_control(Parse& p, std::string_view, Value v) {
  p.o.control = v;
  if (p.o.control.empty()) throw UsageError("--control: empty file name");
}
void apply_serial(Parse& p, std::string_view, Value v) {
  if (v != "pty") throw UsageError("--serial: expected pty, got '" + v + "'");
  p.o.serial_pty = true;
}
void apply_type(Parse& p, std::string_view name, Value v) { p.o.typed.push_back(parse_typed(name, v)); }
void apply_flash_state(Parse& p, std::string_view, Value v) {
  p.o.flash_state = v;
  if (p.o.flash_state.empty()) throw UsageError("--flash-state: empty file name");
  if (same_file(p.o.flash_state, p.o.elf)) {
    throw UsageError("--flash-state: '" + p.o.flash_state + "' is the firmware image");
  }
}
void apply_lsi(Parse& p, std::string_view name, Value v) {
  p.o.lsi_hz = static_cast<std::uint32_t>(parse_unsigned(name, v, 60'000));
  // parse_unsigned has already enforced the upper end, so only the lower one is left to test. Both
  // 30000 and 60000 are accepted.
  if (p.o.lsi_hz < 30'000) throw UsageError("--lsi: invalid value (allowed: a whole number from 30000 to 60000)");
}

// --- the options without a value
void apply_no_crystal(Parse& p, std::string_view, Value) { p.o.hse = HseSource::kNone; }
// The same as `--i2c-busy-lock-at 0`. Both write one field, so when both are given the later one
// counts.
void apply_busy_lock(Parse& p, std::string_view, Value) { p.o.busy_lock_s = 0; }

using Apply = void (*)(Parse& p, std::string_view name, Value value);
// One option with its own handler. When takes_value is false, the handler receives an empty string
// and ignores it, and the next argument is left for parse_options.
struct OptionRule {
  std::string_view name;
  bool takes_value;
  Apply apply;
};

// Searched from the top for an exact match, so the order of the rows has no effect, and neither
// abbreviations nor the form --name=value are recognised. A new option needs a handler and a row
// here.
constexpr OptionRule kRules[] = {
    {"--elf", true, apply_elf},
    {"--time", true, apply_time},
    {"--lux", true, apply_lux},
    {"--counts", true, apply_counts},
    {"--int", true, apply_int},
    {"--no-crystal", false, apply_no_crystal},
    {"--hse", true, apply_hse},
    {"--lux-at", true, apply_lux_at},
    {"--scene", true, apply_scene},
    {"--terminal", true, apply_terminal},
    {"--nack-rate", true, apply_nack_rate},
    {"--nack-at", true, apply_nack_at},
    {"--unplug", true, apply_unplug},
    {"--sda-stuck", true, apply_sda_stuck},
    {"--sda-hold-clocks", true, apply_sda_hold},
    {"--rise-time", true, apply_rise_time},
    {"--sensor-clock-ppm", true, apply_sensor_clock},
    {"--i2c-busy-lock", false, apply_busy_lock},
    {"--i2c-busy-lock-at", true, apply_busy_lock_at},
    {"--nack-byte", true, apply_nack_byte},
    {"--vcd", true, apply_vcd},
    {"--gdb", true, apply_gdb},
    {"--control", true, apply_control},
    {"--serial", true, apply_serial},
    {"--seed", true, apply_seed},
    {"--type", true, apply_type},
    {"--flash-state", true, apply_flash_state},
    {"--lsi", true, apply_lsi},
};

// The options that only switch something on.
struct FlagRule {
  std::string_view name;
  bool Options::*flag;
};

// Each row names a bool member of Options through a pointer to member, so a new switch needs a row
// but no handler. "-h" and "--help" share one member.
constexpr FlagRule kFlags[] = {
    {"--help", &Options::help},     {"-h", &Options::help},       {"--version", &Options::version},
    {"--fast", &Options::fast},     {"--no-ff", &Options::no_ff}, {"--no-sensor", &Options::no_sensor},
    {"--strict", &Options::strict}, {"--trace", &Options::trace}, {"--gdb-wait", &Options::gdb_wait},
    {"--stats", &Options::stats},
};

// The value of the option at argv[i], which it then passes. An option's value
// is never the next option: `--vcd --fast` and a trailing `--vcd` are errors,
// not a file named --fast or the image.
std::string take_value(const std::string& option, int argc, const char* const* argv, int& i) {
  // i is the option's own index, so this is the case of an option that ends the command line.
  if (i + 1 >= argc) throw UsageError(option + ": missing value");
  std::string next = argv[i + 1];
  // Two dashes are needed to count as an option, which leaves negative numbers
  // (`--sensor-clock-ppm -500`) and the lone "-" of --control usable as values. A bare "--" is
  // refused as well.
  if (next.size() > 1 && next[0] == '-' && next[1] == '-') {
    std::string why = option;
    why += ": missing value (found the option ";
    why += next;
    why += ")";
    throw UsageError(why);
  }
  // Advances the caller's index past the value, so the loop in parse_options does not take it for
  // another argument.
  ++i;
  return next;
}

// The option at argv[i], with its value if it takes one.
void apply_option(Parse& p, int argc, const char* const* argv, int& i) {
  const std::string arg = argv[i];
  for (const FlagRule& f : kFlags) {
    if (arg == f.name) {
      // Only records the flag and goes on: even after --help the remaining arguments are parsed,
      // and an error in them is still thrown.
      p.o.*f.flag = true;
      return;
    }
  }
  for (const OptionRule& r : kRules) {
    if (arg == r.name) {
      r.apply(p, arg, r.takes_value ? take_value(arg, argc, argv, i) : std::string());
      return;
    }
  }
  throw UsageError("unknown option " + arg);
}

// Options that exclude each other, or outputs that would replace an input.
void check_together(const Parse& p) {
  const Options& o = p.o;
  if (o.gdb_wait && !o.gdb_port) throw UsageError("--gdb-wait needs --gdb PORT");
  if (o.lux && o.counts) throw UsageError("--lux and --counts exclude each other");
  // "-" stands for standard input and is no path, so it is not compared with the dump's file.
  if (!o.control.empty() && o.control != "-" && !o.vcd.empty() && same_file(o.vcd, o.control)) {
    throw UsageError("--vcd: '" + o.vcd + "' is the control input; not overwriting it");
  }
  // lux_at holds the points from --lux-at and from --scene, so this covers both.
  if (o.counts && !o.lux_at.empty()) throw UsageError("--counts and a light schedule exclude each other");
  // An output file never replaces an input: a misplaced name must not destroy the image.
  if (!o.vcd.empty()) {
    // The walk is over, so o.elf is the final image name wherever it stood on the command line.
    if (same_file(o.vcd, o.elf)) throw UsageError("--vcd: '" + o.vcd + "' is the firmware image; not overwriting it");
    for (const std::string& scene : p.scenes) {
      if (same_file(o.vcd, scene)) throw UsageError("--vcd: '" + o.vcd + "' is the scene file; not overwriting it");
    }
  }
}

// Options that have no effect together: warned about, not refused.
void add_warnings(Parse& p) {
  Options& o = p.o;
  if (o.no_sensor) {
    // Each pair joins "was this given" to the name shown. A rate counts as given only above 0, so
    // `--nack-rate 0` brings no warning here.
    for (auto [given, name] : {std::pair{o.lux.has_value(), "--lux"},
                               {o.counts.has_value(), "--counts"},
                               {!o.lux_at.empty(), "--lux-at/--scene"},
                               {o.nack_rate > 0, "--nack-rate"},
                               {!o.nack_at.empty(), "--nack-at"},
                               {!o.unplug.empty(), "--unplug"}}) {
      if (given) o.warnings.push_back(std::string(name) + " has no effect with --no-sensor");
    }
  }
  // Also warns when --nack-rate is given as 0, since no address is then refused at random and the
  // seed changes nothing.
  if (p.seed_given && o.nack_rate == 0) o.warnings.push_back("--seed has no effect without --nack-rate");
}

}  // namespace

// The only way in for callers. The order matters: the environment first, so that arguments can
// replace it; then the walk; then the checks and warnings, which need the complete set. The first
// error ends the parse with UsageError, and no partial result is returned.
Options parse_options(int argc, const char* const* argv) {
  Parse p;
  if (const char* ppm = std::getenv("QUILLON_SIM_SENSOR_CLOCK_PPM")) {
    // Checked as strictly as the option and before any argument is read, so a bad value here is an
    // error even if --sensor-clock-ppm is also given.
    p.o.sensor_clock_ppm = parse_number("QUILLON_SIM_SENSOR_CLOCK_PPM", ppm, -kMaxSensorClockPpm, kMaxSensorClockPpm);
  }
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An empty argument goes to set_elf to be refused there with a fitting message. A lone "-"
    // counts as a file name, while "-x" goes on to apply_option and is reported as unknown.
    if (p.options_done || arg.empty() || arg[0] != '-' || arg == "-") {
      set_elf(p, arg);  // after "--", or not an option
    } else if (arg == "--") {
      p.options_done = true;
    } else {
      // Takes i by reference and may move it over the option's value.
      apply_option(p, argc, argv, i);
    }
  }
  check_together(p);
  // Ordered by time whatever the order on the command line. The stable sort keeps entries with
  // equal times as given: `--type 2:a --type 2:b` types a, then b.
  std::stable_sort(p.o.typed.begin(), p.o.typed.end(),
                   [](const Options::Typed& a, const Options::Typed& b) { return a.at_s < b.at_s; });
  add_warnings(p);
  return p.o;
}

}  // namespace quillon::sim
