/*
 * Turns an ELF file into firmware bytes in the simulator's flash and RAM buffers plus a table of
 * functions for naming addresses. Loading reads the whole file into memory, checks its headers,
 * copies the segments, then collects the symbols. Header, segment and symbol reads are
 * bounds-checked against the file, and an unusable image ends in a SimError. Lookups afterwards
 * rely on the function table being sorted by start address.
 */
#include "core/elf_image.h"

#include <cxxabi.h>
#include <elf.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>

namespace quillon::sim {
namespace {

// Far above any image for a 128 KiB part, debug information included.
constexpr std::uintmax_t kMaxElfBytes = 64U << 20;

// An empty file passes here and is refused by the first header read in load().
std::vector<std::uint8_t> read_file(const std::string& path) {
  // Checked before reading: a directory or a device would read as garbage or
  // for ever, and a huge file would be read whole into memory.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw SimError("cannot open " + path + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw SimError(path + ": not a regular file");
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxElfBytes) {
    throw SimError(path + ": " + std::to_string(st.st_size) + " bytes, too large for an image (at most " +
                   std::to_string(kMaxElfBytes >> 20) + " MiB)");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw SimError("cannot open " + path + ": " + std::strerror(errno));
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw SimError("cannot read " + path + ": " + std::strerror(errno));
  return bytes;
}

// Offsets are 64-bit so that sums of 32-bit header fields cannot wrap: 0xFFFFFFF0 + 0x20 stays
// past the end instead of becoming 0x10.
template <typename T>
T at(const std::vector<std::uint8_t>& file, std::uint64_t offset, const std::string& path) {
  // The first test keeps the unsigned subtraction in the second from wrapping.
  if (offset > file.size() || file.size() - offset < sizeof(T)) {
    throw SimError(path + ": truncated ELF file");
  }
  T value;
  // Copied rather than cast, since a file offset need not be aligned for T.
  std::memcpy(&value, file.data() + offset, sizeof(T));
  return value;
}

// Offset of [address, address + size) inside the region at `base`, or nothing
// when any byte of it lies outside. Sizes are compared before subtracting:
// a segment larger than the region must not wrap round to a small bound.
std::optional<std::uint32_t> offset_in(std::uint32_t base, std::uint32_t region, std::uint32_t address,
                                       std::uint32_t size) {
  // In a 0x20000-byte region, a 0x100-byte range may start no later than offset 0x1FF00. An empty
  // range exactly at the region's end also passes, so load_segments skips zero sizes before
  // asking.
  if (address < base || size > region || address - base > region - size) return std::nullopt;
  return address - base;
}

// Destination of a segment byte range in the host buffers, or nullptr.
std::uint8_t* target(Memory& memory, std::uint32_t address, std::uint32_t size) {
  if (auto at = offset_in(kFlashBase, kFlashSize, address, size)) return &memory.flash[*at];
  if (auto at = offset_in(kRamBase, kRamSize, address, size)) return &memory.ram[*at];
  return nullptr;
}

bool fits(std::uint32_t address, std::uint32_t size) {
  return offset_in(kFlashBase, kFlashSize, address, size) || offset_in(kRamBase, kRamSize, address, size);
}

[[noreturn]] void refuse_segment(const std::string& path, const char* what, std::uint32_t address, std::uint32_t size) {
  char msg[200];
  // The end address is exclusive and computed in 64 bits, so 0xFFFFFF00 plus 0x200 bytes prints as
  // 0x100000100 rather than wrapping.
  std::snprintf(msg, sizeof msg,
                ": segment %s 0x%08X..0x%08llX (%u bytes) does not fit flash (0x%08X, %u KiB) or RAM (0x%08X, "
                "%u KiB); the image is not for an STM32F103RB",
                what, address, static_cast<unsigned long long>(address) + size, size, kFlashBase, kFlashSize / 1024,
                kRamBase, kRamSize / 1024);
  throw SimError(path + msg);
}

// Segments are copied as they are met, so a throw on a later one leaves the earlier ones in
// memory.
void load_segments(const std::vector<std::uint8_t>& file, const Elf32_Ehdr& eh, const std::string& path, Memory& memory,
                   std::optional<std::pair<std::uint32_t, std::uint32_t>>& ram_span) {
  bool any = false;
  for (unsigned i = 0; i < eh.e_phnum; ++i) {
    auto ph = at<Elf32_Phdr>(file, std::uint64_t{eh.e_phoff} + std::uint64_t{i} * eh.e_phentsize, path);
    if (ph.p_type != PT_LOAD) continue;
    // Where the code runs (.data, .bss, the stack in RAM) must exist too.
    if (ph.p_memsz != 0 && !fits(ph.p_vaddr, ph.p_memsz)) refuse_segment(path, "run at", ph.p_vaddr, ph.p_memsz);
    if (ph.p_memsz != 0 && offset_in(kRamBase, kRamSize, ph.p_vaddr, ph.p_memsz)) {
      const std::uint32_t end = ph.p_vaddr + ph.p_memsz;
      // The span is the union of the run ranges, gaps included: 0x20000000..0x20000100 and
      // 0x20000400..0x20000C00 give 0x20000000..0x20000C00. The end cannot wrap, because the range
      // has already passed fits().
      ram_span = ram_span ? std::pair{std::min(ram_span->first, ph.p_vaddr), std::max(ram_span->second, end)}
                          : std::pair{ph.p_vaddr, end};
    }
    // A segment with no file bytes, such as a pure .bss, has counted towards the RAM span but has
    // nothing to copy.
    if (ph.p_filesz == 0) continue;
    if (std::uint64_t{ph.p_offset} + ph.p_filesz > file.size()) {
      throw SimError(path + ": segment outside the file");
    }
    // Bytes go to the physical (load) address, not the run address: initialised data that runs in
    // RAM is placed in flash, for the firmware's startup code to copy.
    std::uint8_t* dst = target(memory, ph.p_paddr, ph.p_filesz);
    if (dst == nullptr) refuse_segment(path, "loaded at", ph.p_paddr, ph.p_filesz);
    std::memcpy(dst, file.data() + ph.p_offset, ph.p_filesz);
    any = true;
  }
  if (!any) throw SimError(path + ": no loadable segment");
}

// C++ names as the developer wrote them; C names unchanged.
std::string demangled(const char* name, std::size_t len) {
  // The symbol may end at the end of the file without a terminator, so the demangler gets a
  // terminated copy.
  std::string raw(name, len);
  int status = 0;
  char* out = abi::__cxa_demangle(raw.c_str(), nullptr, nullptr, &status);
  if (out == nullptr) return raw;
  std::string text = status == 0 ? std::string(out) : raw;
  // __cxa_demangle allocates its result with malloc, so it must be released with free.
  std::free(out);
  return text;
}

std::vector<FunctionSymbol> read_functions(const std::vector<std::uint8_t>& file, const Elf32_Ehdr& eh,
                                           const std::string& path, std::optional<std::uint32_t>& stack_bottom) {
  std::vector<FunctionSymbol> out;
  for (unsigned i = 0; i < eh.e_shnum; ++i) {
    auto sh = at<Elf32_Shdr>(file, std::uint64_t{eh.e_shoff} + std::uint64_t{i} * eh.e_shentsize, path);
    // A zero entry size would divide by zero in the loop bound below.
    if (sh.sh_type != SHT_SYMTAB || sh.sh_entsize == 0) continue;
    auto strtab = at<Elf32_Shdr>(file, std::uint64_t{eh.e_shoff} + std::uint64_t{sh.sh_link} * eh.e_shentsize, path);
    for (std::uint32_t k = 0; k < sh.sh_size / sh.sh_entsize; ++k) {
      auto sym = at<Elf32_Sym>(file, std::uint64_t{sh.sh_offset} + std::uint64_t{k} * sh.sh_entsize, path);
      if (sym.st_shndx == SHN_UNDEF) continue;
      std::uint64_t name_at = std::uint64_t{strtab.sh_offset} + sym.st_name;
      if (name_at >= file.size()) continue;
      const char* name = reinterpret_cast<const char*>(file.data() + name_at);
      std::size_t len = strnlen(name, file.size() - name_at);
      // Tested before the type filter, since a symbol that marks an address need not be a
      // function.
      if (std::string_view(name, len) == "_sstack") stack_bottom = sym.st_value;
      if (ELF32_ST_TYPE(sym.st_info) != STT_FUNC) continue;
      // Bit 0 of a function's value is the Thumb flag, not part of its address. A size of 0, as
      // assembly labels often have, becomes 2, so that CodeMap marks at least one halfword and
      // function_at can match: value 0x08000151 with size 0 covers 0x08000150 and 0x08000151.
      out.push_back({sym.st_value & ~1U, std::max<std::uint32_t>(sym.st_size, 2), demangled(name, len),
                     ELF32_ST_BIND(sym.st_info) == STB_WEAK});
    }
  }
  // Stable, so symbols sharing a start keep their symbol table order, which decides between
  // aliases in function_at.
  std::stable_sort(out.begin(), out.end(),
                   [](const FunctionSymbol& a, const FunctionSymbol& b) { return a.start < b.start; });
  return out;
}

}  // namespace

ElfImage ElfImage::load(const std::string& path, Memory& memory) {
  std::vector<std::uint8_t> file = read_file(path);
  auto eh = at<Elf32_Ehdr>(file, 0, path);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) throw SimError(path + ": not an ELF file");
  if (eh.e_ident[EI_CLASS] != ELFCLASS32 || eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_machine != EM_ARM) {
    throw SimError(path + ": not a 32-bit little-endian ARM image");
  }
  // Table entries are stepped by the sizes the file declares; larger entries are fine, smaller
  // ones would overlap. Without section headers the image still loads, with no function names.
  if (eh.e_phentsize < sizeof(Elf32_Phdr) || (eh.e_shnum != 0 && eh.e_shentsize < sizeof(Elf32_Shdr))) {
    throw SimError(path + ": malformed ELF headers");
  }
  ElfImage image;
  load_segments(file, eh, path, memory, image.ram_span_);
  image.functions_ = read_functions(file, eh, path, image.stack_bottom_);
  return image;
}

// The result points into functions_, so it must not outlive the image; it is null when no symbol
// is found.
const FunctionSymbol* ElfImage::function_at(std::uint32_t address) const {
  auto it = std::upper_bound(functions_.begin(), functions_.end(), address,
                             [](std::uint32_t a, const FunctionSymbol& f) { return a < f.start; });
  // Walk back over symbols that start at or before the address; the first that covers it wins.
  while (it != functions_.begin()) {
    --it;
    // Symbols may nest: with an outer one at 0x100 of size 0x40 and an inner one at 0x110 of size
    // 4, address 0x120 misses the inner (0x10 >= 4) and matches the outer (0x20 < 0x40).
    if (address - it->start < it->size) {
      // Weak aliases (IRQ handler names) share the address of their default: prefer a strong name.
      auto best = it;
      // Ends on the strong name listed first in the symbol table, or keeps the weak one if there
      // is no strong name. The break comes before the decrement so that the iterator never passes
      // begin().
      for (auto a = it; a->start == it->start; --a) {
        if (!a->weak) best = a;
        if (a == functions_.begin()) break;
      }
      return &*best;
    }
    // Bounds the walk for an address outside any function: it stops at a symbol that starts more
    // than 64 KiB below.
    if (address - it->start > 0x10000) break;
  }
  return nullptr;
}

// With main at 0x08000150, address 0x08000154 gives "0x08000154 (main+0x4)"; an address without a
// symbol gives the number alone.
std::string ElfImage::describe(std::uint32_t address) const {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%08X", address);
  const FunctionSymbol* f = function_at(address);
  if (f == nullptr) return buf;
  char off[16];
  std::snprintf(off, sizeof off, "+0x%X", address - f->start);
  return std::string(buf) + " (" + f->name + off + ")";
}

}  // namespace quillon::sim
