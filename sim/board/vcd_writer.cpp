/*
 * Writes the level changes of four wires as a VCD text file. The constructor writes the header and
 * initial levels, change() adds a line for each real change under a nanosecond timestamp from
 * stamp(), and finish() marks the end time.
 */
#include "vcd_writer.h"

#include <cinttypes>

#include "elf_image.h"  // SimError

namespace quillon::sim {
namespace {

// Indexed by the numeric value of Wire, as are kNames and level_.
constexpr char kIds[4] = {'!', '"', '#', '$'};
constexpr const char* kNames[4] = {"SCL", "SDA", "USART2_TX", "PA8"};

}  // namespace

VcdWriter::VcdWriter(const std::string& path) : file_(std::fopen(path.c_str(), "w")) {
  if (file_ == nullptr) throw SimError("cannot create " + path);
  std::fprintf(file_, "$date quillon-sim $end\n$version quillon-sim $end\n$timescale 1 ns $end\n");
  std::fprintf(file_, "$scope module board $end\n");
  for (int i = 0; i < 4; ++i) std::fprintf(file_, "$var wire 1 %c %s $end\n", kIds[i], kNames[i]);
  std::fprintf(file_, "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n");
  // All high, to match the initial level_ that change() compares against.
  for (int i = 0; i < 4; ++i) std::fprintf(file_, "1%c\n", kIds[i]);
  std::fprintf(file_, "$end\n");
  stamped_ = true;
}

VcdWriter::~VcdWriter() {
  if (file_ != nullptr) std::fclose(file_);
}

void VcdWriter::stamp(Picoseconds at) {
  // Rounds down: 1999 ps becomes 1 ns, and changes within one nanosecond share a timestamp.
  std::uint64_t ns = at / 1000;
  if (ns < last_ns_) ns = last_ns_;
  if (ns != last_ns_ || !stamped_) {
    std::fprintf(file_, "#%" PRIu64 "\n", ns);
    last_ns_ = ns;
    stamped_ = true;
  }
}

void VcdWriter::change(Wire w, bool level, Picoseconds at) {
  auto i = static_cast<std::size_t>(w);
  if (level_[i] == level) return;
  level_[i] = level;
  stamp(at);
  std::fprintf(file_, "%c%c\n", level ? '1' : '0', kIds[i]);
}

void VcdWriter::finish(Picoseconds at) {
  stamp(at);
  std::fflush(file_);
}

}  // namespace quillon::sim
