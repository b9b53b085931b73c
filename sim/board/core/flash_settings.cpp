// The last page of flash, where the firmware keeps its settings: mapped as a
// device so the FPEC sees its writes (the rest of flash stays plain memory),
// and with --flash-state read from and written back to a file, so the
// settings outlive the run as they outlive a power cycle.
#include <cstring>
#include <fstream>
#include <iterator>

#include "core/board.h"

namespace quillon::sim {

void Board::map_settings_page() {
  std::uint8_t* page = memory_.flash.data() + (FlashProgram::kPageBase - kFlashBase);
  // An image that uses the page keeps it as plain flash: no saved settings.
  for (std::uint32_t i = 0; i < FlashProgram::kPageSize; ++i) {
    if (page[i] != 0xFF) return;
  }
  load_flash_state();
  const std::uint32_t alias = FlashProgram::kPageBase - kFlashBase + kFlashAlias;
  for (std::uint32_t base : {FlashProgram::kPageBase, alias}) {
    if (uc_mem_unmap(cpu_.uc(), base, FlashProgram::kPageSize) != UC_ERR_OK ||
        uc_mmio_map(cpu_.uc(), base, FlashProgram::kPageSize, settings_page_read, this, settings_page_write, this) !=
            UC_ERR_OK) {
      throw SimError("cannot map the last flash page");
    }
  }
  flash_.set_programmer(&fpec_);
}

std::uint64_t Board::settings_page_read(uc_engine*, std::uint64_t offset, unsigned size, void* self) {
  return static_cast<Board*>(self)->fpec_.read_page(static_cast<std::uint32_t>(offset), size);
}

void Board::settings_page_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* self) {
  Board& b = *static_cast<Board*>(self);
  b.sync_devices();
  b.fpec_.write_page(static_cast<std::uint32_t>(offset), size, static_cast<std::uint32_t>(value));
  b.ff_.disturb();
  b.recompute_deadline();
}

void Board::load_flash_state() {
  if (options_.flash_state.empty()) return;
  std::ifstream in(options_.flash_state, std::ios::binary);
  if (!in) return;  // a first run: the page is erased
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() != FlashProgram::kPageSize) {
    throw SimError("--flash-state: '" + options_.flash_state + "' does not hold one 1024-byte page");
  }
  std::memcpy(memory_.flash.data() + (FlashProgram::kPageBase - kFlashBase), bytes.data(), bytes.size());
}

void Board::save_flash_state() const {
  if (options_.flash_state.empty()) return;
  std::ofstream out(options_.flash_state, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(memory_.flash.data() + (FlashProgram::kPageBase - kFlashBase)),
            FlashProgram::kPageSize);
  if (!out) throw SimError("--flash-state: cannot write '" + options_.flash_state + "'");
}

}  // namespace quillon::sim
