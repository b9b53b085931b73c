/*
 * Finds an adapter's limits by name in a fixed table and checks a batch of messages against them,
 * stopping at the first one refused.
 */
#include "adapter_profile.h"

#include <cerrno>

namespace quillon::sim {
namespace {

constexpr AdapterProfile kProfiles[] = {
    {"bcm2835", EREMOTEIO, EREMOTEIO, true, false},
    {"designware", EREMOTEIO, EREMOTEIO, false, true},
};

// The header writes these errnos as bare numbers, so the build stops where the platform's own
// values differ.
static_assert(kAnyAdapter.address_nack_errno == ENXIO && kAnyAdapter.byte_nack_errno == EREMOTEIO);

}  // namespace

const AdapterProfile* find_adapter_profile(const std::string& name) {
  for (const AdapterProfile& p : kProfiles) {
    if (name == p.name) return &p;
  }
  return nullptr;
}

int refused_by_adapter(const AdapterProfile& adapter, const struct i2c_msg* messages, std::size_t count) {
  for (std::size_t m = 0; m < count; ++m) {
    const bool read = (messages[m].flags & I2C_M_RD) != 0;
    if (adapter.read_only_last && read && m + 1 < count) return EOPNOTSUPP;
    if (adapter.no_zero_length && messages[m].len == 0) return EOPNOTSUPP;
  }
  return 0;
}

}  // namespace quillon::sim
