/*
 * Writes the level changes of four wires as a text dump. The constructor writes the header and the
 * starting levels, all high, at time 0; after that a change is written only if the level differs,
 * under a new timestamp only if the tick moved on. Output gathers in the stdio buffer between
 * flushes paced by wall time. The first failure found is kept, and finish throws only for one it
 * finds itself.
 */
#include "cli/vcd_writer.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "sim_types.h"  // SimError

namespace quillon::sim {
namespace {

// Indexed by the Wire value in change, so both tables must keep that enum's order.
constexpr char kIds[4] = {'!', '"', '#', '$'};
constexpr const char* kNames[4] = {"SCL", "SDA", "USART2_TX", "PA8"};
constexpr auto kFlushPeriod = std::chrono::milliseconds(200);
constexpr unsigned kChangesPerClockCheck = 256;

}  // namespace

VcdWriter::VcdWriter(const std::string& path) : path_(path), file_(std::fopen(path.c_str(), "w")) {
  if (file_ == nullptr) throw SimError("cannot create " + path + ": " + std::strerror(errno));
  std::fprintf(file_, "$date quillon-sim $end\n$version quillon-sim $end\n$timescale %s $end\n", kTimescale);
  std::fprintf(file_, "$scope module board $end\n");
  for (int i = 0; i < 4; ++i) std::fprintf(file_, "$var wire 1 %c %s $end\n", kIds[i], kNames[i]);
  std::fprintf(file_, "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n");
  for (int i = 0; i < 4; ++i) std::fprintf(file_, "1%c\n", kIds[i]);
  std::fprintf(file_, "$end\n");
  std::fflush(file_);
  flushed_at_ = std::chrono::steady_clock::now();
  // The header already wrote #0, so a change in tick 0 adds no second stamp.
  stamped_ = true;
}

VcdWriter::~VcdWriter() {
  if (file_ != nullptr) std::fclose(file_);
}

void VcdWriter::stamp(Picoseconds at) {
  // Rounds down: 250'000 ps is tick 2.
  std::uint64_t tick = at / kTick;
  if (tick < last_tick_) tick = last_tick_;
  if (tick != last_tick_ || !stamped_) {
    std::fprintf(file_, "#%" PRIu64 "\n", tick);
    last_tick_ = tick;
    stamped_ = true;
  }
}

void VcdWriter::change(Wire w, bool level, Picoseconds at) {
  auto i = static_cast<std::size_t>(w);
  if (level_[i] == level) return;
  level_[i] = level;
  stamp(at);
  std::fprintf(file_, "%c%c\n", level ? '1' : '0', kIds[i]);
  // Reads the clock once in 256 changes, not at every edge.
  if (++changes_since_check_ >= kChangesPerClockCheck) flush_if_due();
}

void VcdWriter::flush_if_due() {
  changes_since_check_ = 0;
  const auto now = std::chrono::steady_clock::now();
  if (now - flushed_at_ < kFlushPeriod || !error_.empty()) return;
  check(std::fflush(file_) == 0 && !std::ferror(file_));
  flushed_at_ = now;
}

void VcdWriter::check(bool written) {
  if (!written && error_.empty()) error_ = "cannot write " + path_ + ": " + std::strerror(errno);
}

void VcdWriter::finish(Picoseconds at) {
  if (!error_.empty()) return;  // reported when it happened
  // Carries the last levels on to the end of the run.
  stamp(at);
  check(std::fflush(file_) == 0 && !std::ferror(file_));
  if (!error_.empty()) throw SimError(error_);
}

}  // namespace quillon::sim
