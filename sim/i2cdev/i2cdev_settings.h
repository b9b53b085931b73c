// Settings of the simulated i2c-dev interface beyond those it shares with the
// simulated bcm2835 library (sim_settings.h: scene, ID, absent sensor,
// QUILLON_SIM_FAULT_AT, unplugging, time scale, trace, signal):
//
//   QUILLON_SIM_OPEN_ERRNO=NAME      opening the bus device fails with this
//                                    errno: ENOENT (no device node: I2C off),
//                                    EACCES (not in the device's group), ...
//   QUILLON_SIM_ADDRESS_BUSY=1       I2C_SLAVE 0x39 fails with EBUSY, as when a
//                                    kernel driver is bound to the address
//   QUILLON_SIM_SMBUS_ONLY=1         the adapter does SMBus only: I2C_FUNCS
//                                    lacks I2C_FUNC_I2C, I2C_RDWR is refused
//   QUILLON_SIM_BYTE_FAULT_AT=N[,M..]  in the Nth transfer (write(2) and
//                                    I2C_RDWR counted together from 1, as
//                                    QUILLON_SIM_FAULT_AT) the sensor refuses
//                                    the last byte written: the value of a
//                                    register write, the command of a read
//   QUILLON_SIM_FAULT_ERRNO=NAME     the errno of every refused transfer
//                                    (ENXIO, EREMOTEIO, EIO, ETIMEDOUT, ...);
//                                    default: ENXIO for a refused address
//                                    (QUILLON_SIM_FAULT_AT, no sensor),
//                                    EREMOTEIO for a refused byte; with an
//                                    adapter, that adapter's errno
//   QUILLON_SIM_ADAPTER=NAME         the adapter driver's restrictions and
//                                    NACK errno: bcm2835 (Pi 1-4) or
//                                    designware (Pi 5), adapter_profile.h
//
// QUILLON_SIM_INIT_FAIL, QUILLON_SIM_BEGIN_FAIL and QUILLON_SIM_CORE_CLOCK_MHZ
// belong to the bcm2835 library and are refused here.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "adapter_profile.h"
#include "sim_settings.h"

namespace quillon::sim {

struct I2cDevSimSettings {
  Bcm2835SimSettings common;
  int open_errno = 0;  // 0: the open succeeds
  bool address_busy = false;
  bool smbus_only = false;
  std::set<std::uint64_t> byte_fault_at;
  std::optional<int> fault_errno;
  const AdapterProfile* adapter = &kAnyAdapter;
};

// As parse_bcm2835_sim_settings, for every variable above.
std::optional<std::string> parse_i2cdev_sim_settings(EnvLookup lookup, I2cDevSimSettings& settings);

// "ENXIO" and the like for the errno values the settings take; nullptr for others.
const char* errno_name(int error);

}  // namespace quillon::sim
