// The ELF loader against hostile files: images that do not fit the part,
// files that are not images, and thousands of mutated images. Every one is
// loaded or refused with SimError; none may write outside the host buffers
// (run this under the address sanitizer to see such a write at once).
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "board_test_support.h"
#include "child_process.h"
#include "core/code_map.h"
#include "core/elf_image.h"

namespace quillon::sim::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(const std::string& path) {
  const std::string text = ::quillon::test::read_file(path);
  return {text.begin(), text.end()};
}

void write_bytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

template <typename T>
T get(const Bytes& b, std::size_t at) {
  T v;
  std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}

template <typename T>
void put(Bytes& b, std::size_t at, const T& v) {
  std::memcpy(b.data() + at, &v, sizeof v);
}

// Loads the file as the simulator does (image, then the trap map built from
// its symbols) and names the result: "loaded" or the refusal.
std::string load(const std::string& path) {
  Memory memory;
  try {
    ElfImage image = ElfImage::load(path, memory);
    CodeMap map(memory, image);
    for (std::uint32_t a : {kFlashBase, kFlashBase + 0x100, kRamBase, 0xFFFF'FFFEU}) (void)image.describe(a);
    return "loaded";
  } catch (const SimError& e) {
    return e.what();
  }
}

class ElfLoader : public ::testing::Test {
 protected:
  // The ticker test image with its first program header at hand.
  void SetUp() override {
    base_ = bytes_of(image("ticker"));
    ASSERT_GT(base_.size(), sizeof(Elf32_Ehdr)) << image("ticker");
    eh_ = get<Elf32_Ehdr>(base_, 0);
    ASSERT_GE(eh_.e_phnum, 1);
  }
  std::size_t ph_at(unsigned i) const { return eh_.e_phoff + std::size_t{i} * eh_.e_phentsize; }
  std::string file(const std::string& name) const { return scratch_.file(name); }

  ::quillon::test::ScratchDir scratch_;
  Bytes base_;
  Elf32_Ehdr eh_{};
};

TEST_F(ElfLoader, RefusesSegmentsThatDoNotFitFlashOrRam) {
  struct Case {
    const char* what;
    std::uint32_t paddr, vaddr, filesz, memsz;
  };
  // Pads the file so that every size below is inside it: only the address map refuses.
  constexpr std::uint32_t kPad = 192 * 1024;
  const Case cases[] = {
      {"larger than flash", kFlashBase, kFlashBase, kFlashSize + 1, kFlashSize + 1},
      {"the whole padded file", kFlashBase, kFlashBase, kPad, kPad},
      {"larger than RAM", kRamBase, kRamBase, kRamSize + 4, kRamSize + 4},
      {"past the end of flash", kFlashBase + kFlashSize - 8, kFlashBase + kFlashSize - 8, 16, 16},
      {"past the end of RAM", kRamBase + kRamSize - 2, kRamBase + kRamSize - 2, 4, 4},
      {"wrapping the address space", 0xFFFF'FF00U, 0xFFFF'FF00U, 0x200, 0x200},
      {"below flash", kFlashBase - 4, kFlashBase - 4, 8, 8},
      {"run-time size larger than RAM", kFlashBase, kRamBase, 4, kRamSize + 1},
      {"nothing in the file, run-time area outside RAM", kFlashBase, 0x2000'5000U, 0, 64},
  };
  for (const Case& c : cases) {
    Bytes b = base_;
    b.resize(b.size() + kPad, 0);
    auto ph = get<Elf32_Phdr>(b, ph_at(0));
    ph.p_type = PT_LOAD;
    ph.p_offset = 0;
    ph.p_paddr = c.paddr;
    ph.p_vaddr = c.vaddr;
    ph.p_filesz = c.filesz;
    ph.p_memsz = c.memsz;
    put(b, ph_at(0), ph);
    write_bytes(file("case.elf"), b);
    const std::string result = load(file("case.elf"));
    EXPECT_NE(result.find("does not fit flash"), std::string::npos) << c.what << ": " << result;
  }
  // The limits themselves still load: a segment that fills flash exactly.
  Bytes b = base_;
  b.resize(b.size() + kPad, 0);
  auto ph = get<Elf32_Phdr>(b, ph_at(0));
  ph.p_offset = 0;
  ph.p_filesz = ph.p_memsz = kFlashSize;
  ph.p_paddr = ph.p_vaddr = kFlashBase;
  put(b, ph_at(0), ph);
  write_bytes(file("full.elf"), b);
  EXPECT_EQ(load(file("full.elf")), "loaded");
}

TEST_F(ElfLoader, RefusesWhatIsNotAnImageFileBeforeReadingIt) {
  const std::string dir = file("a_directory");
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  EXPECT_EQ(load(dir), dir + ": not a regular file");
  EXPECT_EQ(load(file("missing.elf")), "cannot open " + file("missing.elf") + ": No such file or directory");
  // A sparse file of 1 GiB: refused by its size, not read.
  const std::string huge = file("huge.elf");
  write_bytes(huge, base_);
  ASSERT_EQ(::truncate(huge.c_str(), 1L << 30), 0);
  EXPECT_NE(load(huge).find("too large for an image"), std::string::npos) << load(huge);
  EXPECT_EQ(load("/dev/null"), "/dev/null: not a regular file");
}

// Mutations aimed where a loader trusts the file: header fields, program and
// section headers, symbols, plus random bytes. Deterministic (fixed seed).
TEST_F(ElfLoader, SurvivesMutatedImages) {
  std::vector<Bytes> seeds = {base_};
  const Bytes firmware = bytes_of(QUILLON_FIRMWARE_ELF);
  if (firmware.size() > sizeof(Elf32_Ehdr)) seeds.push_back(firmware);
  const std::uint32_t interesting[] = {0,
                                       1,
                                       2,
                                       0x7FFF'FFFF,
                                       0x8000'0000,
                                       0xFFFF'FFFF,
                                       0xFFFF'FFF0,
                                       kFlashSize,
                                       kFlashSize + 1,
                                       kRamSize,
                                       kRamSize + 1,
                                       kFlashBase,
                                       kFlashBase + kFlashSize - 4,
                                       kRamBase + kRamSize - 4,
                                       0x10,
                                       0x1000};
  std::mt19937_64 rng(20261221);
  auto pick = [&rng](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  int loaded = 0, refused = 0;
  constexpr int kMutants = 1500;
  for (int n = 0; n < kMutants; ++n) {
    Bytes b = seeds[static_cast<std::size_t>(n) % seeds.size()];
    const auto eh = get<Elf32_Ehdr>(b, 0);
    // Regions worth aiming at: ELF header, program headers, section headers.
    std::vector<std::pair<std::size_t, std::size_t>> regions = {{0, sizeof(Elf32_Ehdr)}};
    if (eh.e_phoff + std::size_t{eh.e_phnum} * eh.e_phentsize <= b.size()) {
      regions.emplace_back(eh.e_phoff, std::size_t{eh.e_phnum} * eh.e_phentsize);
    }
    if (eh.e_shoff + std::size_t{eh.e_shnum} * eh.e_shentsize <= b.size()) {
      regions.emplace_back(eh.e_shoff, std::size_t{eh.e_shnum} * eh.e_shentsize);
    }
    const int mutations = 1 + static_cast<int>(pick(4));
    for (int m = 0; m < mutations; ++m) {
      const auto [from, size] = regions[pick(regions.size())];
      const std::size_t at = from + (pick(size) & ~std::size_t{3});
      switch (pick(4)) {
        case 0:
          if (at + 4 <= b.size()) put(b, at, interesting[pick(std::size(interesting))]);
          break;
        case 1:
          if (at + 2 <= b.size()) put(b, at, static_cast<std::uint16_t>(rng()));
          break;
        case 2: b[pick(b.size())] ^= static_cast<std::uint8_t>(1U << pick(8)); break;
        default: b.resize(pick(b.size()) + 1); break;  // truncated
      }
    }
    write_bytes(file("mutant.elf"), b);
    (load(file("mutant.elf")) == "loaded" ? loaded : refused) += 1;
  }
  // Both outcomes occur: the mutations reach the checks, not only the magic number.
  EXPECT_GT(loaded, kMutants / 20) << "loaded " << loaded << ", refused " << refused;
  EXPECT_GT(refused, kMutants / 20) << "loaded " << loaded << ", refused " << refused;
}

}  // namespace
}  // namespace quillon::sim::test
