#include "peripherals/dbgmcu.h"

#include "core/register_access.h"

namespace quillon::sim {
namespace {

// DBG_SLEEP, DBG_STOP, DBG_STANDBY, TRACE_IOEN, TRACE_MODE, the timer and bus stop bits.
constexpr std::uint32_t kCrWritable = 0x003F'FFE7;

}  // namespace

std::uint32_t Dbgmcu::peek(std::uint32_t offset, unsigned size) const {
  switch (offset & ~3U) {
    case 0x0: return extract(kIdcode, offset, size);
    case 0x4: return extract(cr_, offset, size);
    default: return 0;
  }
}

void Dbgmcu::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
  if ((offset & ~3U) == 0x4) cr_ = merge(cr_, offset, size, value) & kCrWritable;
}

}  // namespace quillon::sim
