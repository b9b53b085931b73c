/*
 * Turns a value change dump into level changes in seconds per wire, then finds I2C transactions
 * and UART frame starts in them. `read_vcd` fills a `Waveforms`. `i2c_spans` works on its SCL and
 * SDA wires and `uart_frame_starts` on the changes of one wire. Neither looks at `error`, so a
 * caller checks it first.
 */
#include "vcd_reader.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace quillon::e2e {

namespace {

double timescale_seconds(const std::string& text) {
  // "1 ns", "10 ps", "1ns" ...
  std::size_t n = 0;
  const double count = std::stod(text, &n);
  std::string unit = text.substr(n);
  unit.erase(std::remove(unit.begin(), unit.end(), ' '), unit.end());
  static const std::map<std::string, double> kUnits{{"s", 1},     {"ms", 1e-3},  {"us", 1e-6},
                                                    {"ns", 1e-9}, {"ps", 1e-12}, {"fs", 1e-15}};
  // "10ps" gives 10 * 1e-12. An unknown unit gives 0, which `read_vcd` reports as an unusable
  // timescale.
  const auto it = kUnits.find(unit);
  return it == kUnits.end() ? 0 : count * it->second;
}

}  // namespace

Waveforms read_vcd(const std::string& path) {
  Waveforms w;
  std::ifstream in(path);
  if (!in) {
    w.error = "cannot open " + path;
    return w;
  }
  std::map<std::string, std::string> names;  // identifier -> variable name
  double scale = 0;
  double now = 0;
  std::string token;
  while (in >> token) {
    if (token == "$timescale") {
      std::string text, part;
      while (in >> part && part != "$end") text += part;
      scale = timescale_seconds(text);
    } else if (token == "$var") {
      // With a bit range after the name, `end` takes the range and the main loop passes over the
      // `$end` left behind.
      std::string type, width, id, name, end;
      in >> type >> width >> id >> name >> end;
      names[id] = name;
    } else if (token[0] == '$') {
      // $dumpvars holds values; other sections are skipped to their $end.
      if (token != "$dumpvars" && token != "$end" && token != "$enddefinitions") {
        std::string part;
        while (in >> part && part != "$end") {
        }
      }
    } else if (token[0] == '#') {
      // Needs `$timescale` first: at 100 ns, "#25000" becomes 2.5 ms.
      now = std::stod(token.substr(1)) * scale;
      w.end_seconds = now;
    } else if (token[0] == '0' || token[0] == '1') {
      const auto it = names.find(token.substr(1));
      if (it != names.end()) w.wires[it->second].push_back(Change{now, token[0] == '1'});
    }
  }
  if (scale == 0) w.error = "no usable $timescale in " + path;
  return w;
}

std::vector<BusSpan> i2c_spans(const Waveforms& w) {
  std::vector<BusSpan> spans;
  const auto scl_it = w.wires.find("SCL");
  const auto sda_it = w.wires.find("SDA");
  if (scl_it == w.wires.end() || sda_it == w.wires.end()) return spans;
  // Merge both wires in time order and follow the levels.
  struct Event {
    double t;
    bool sda;
    bool level;
  };
  std::vector<Event> events;
  for (const Change& c : scl_it->second) events.push_back({c.seconds, false, c.level});
  for (const Change& c : sda_it->second) events.push_back({c.seconds, true, c.level});
  // SCL was pushed first and the sort is stable, so at equal times SCL moves first: SDA falling
  // together with SCL is no START.
  std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.t < b.t; });
  bool scl = true;
  bool sda = true;
  bool open = false;
  for (const Event& e : events) {
    if (e.sda) {
      // A repeated START finds `open` set and stays in the same span. Without a STOP, `stop` keeps
      // the start time.
      if (scl && sda && !e.level && !open) {
        spans.push_back({e.t, e.t});
        open = true;
      } else if (scl && !sda && e.level && open) {
        spans.back().stop = e.t;
        open = false;
      }
      sda = e.level;
    } else {
      scl = e.level;
    }
  }
  return spans;
}

std::vector<double> uart_frame_starts(const std::vector<Change>& line, double baud) {
  std::vector<double> starts;
  const double frame = 10.0 / baud;
  double busy_until = -1;
  for (const Change& c : line) {
    // Falling edges before `busy_until` are data bits. At 115200 baud a frame lasts 86.8 µs and
    // edges are ignored for 82.5 µs, so a frame following directly still counts.
    if (!c.level && c.seconds >= busy_until) {
      starts.push_back(c.seconds);
      // The stop bit ends 9.5 bit times in; the next start is a falling edge after that.
      busy_until = c.seconds + frame * 0.95;
    }
  }
  return starts;
}

}  // namespace quillon::e2e
