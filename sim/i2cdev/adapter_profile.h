// What the kernel's I2C adapter driver under /dev/i2c-N refuses, and the
// errno it gives for a NACK. QUILLON_SIM_ADAPTER picks one:
//
//   bcm2835     the Pi 1-4 BSC driver (i2c-bcm2835): a read message only as
//               the last of a transfer (EOPNOTSUPP), EREMOTEIO for any NACK
//   designware  the Pi 5's RP1 controller (i2c-designware): no zero-length
//               message (EOPNOTSUPP), EREMOTEIO for any NACK
//
// Without one, the adapter refuses nothing and answers ENXIO for a refused
// address, EREMOTEIO for a refused byte, as before the profiles existed.
#pragma once

#include <linux/i2c.h>

#include <cstddef>
#include <string>

namespace quillon::sim {

struct AdapterProfile {
  const char* name;
  int address_nack_errno;
  int byte_nack_errno;
  bool read_only_last;  // a read message before the last one is refused
  bool no_zero_length;  // a message of no bytes is refused
};

inline constexpr AdapterProfile kAnyAdapter = {"", 6 /* ENXIO */, 121 /* EREMOTEIO */, false, false};

// The profile of that name; nullptr for an unknown one.
const AdapterProfile* find_adapter_profile(const std::string& name);

// The errno with which the adapter's driver refuses these messages before
// any reaches the bus, or 0 when it takes them.
int refused_by_adapter(const AdapterProfile& adapter, const struct i2c_msg* messages, std::size_t count);

}  // namespace quillon::sim
