// One program per sensor: two programs on one bus would interleave their
// transfers and corrupt both readings, so each takes an exclusive flock on
// /run/lock/quillon-<bus>.lock (QUILLON_LOCK_DIR in place of /run/lock) for
// its whole run. quillon-pi's BSC1 is the bus the kernel calls i2c-1, so it
// and quillon-i2c on /dev/i2c-1 share a lock.
#pragma once

#include <string>

namespace quillon {

// "i2c-1" for /dev/i2c-1 (symbolic links followed).
std::string bus_lock_name(const std::string& bus_device);

// Takes the lock for the bus and holds it until the process ends; false with
// the reason when another program holds it or it cannot be taken.
bool take_bus_lock(const std::string& bus_name, std::string& why);

}  // namespace quillon
