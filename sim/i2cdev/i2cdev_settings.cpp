/*
 * Turns environment variables into one settings struct through the caller's lookup. An unset
 * variable leaves its field as it was, and the first bad value ends the parse with an error text,
 * so settings may then be half filled. One errno table serves both directions: names to numbers
 * here, numbers back to names for the trace.
 */
#include "i2cdev_settings.h"

#include <cerrno>

namespace quillon::sim {
namespace {

struct ErrnoName {
  int value;
  const char* name;
};

constexpr ErrnoName kErrnoNames[] = {
    {ENOENT, "ENOENT"},       {EACCES, "EACCES"}, {EPERM, "EPERM"},         {ENODEV, "ENODEV"},
    {ENXIO, "ENXIO"},         {EBUSY, "EBUSY"},   {EREMOTEIO, "EREMOTEIO"}, {EIO, "EIO"},
    {ETIMEDOUT, "ETIMEDOUT"}, {EAGAIN, "EAGAIN"}, {EBADF, "EBADF"},         {EOPNOTSUPP, "EOPNOTSUPP"},
};

std::optional<int> errno_value(const std::string& name) {
  for (const ErrnoName& e : kErrnoNames) {
    if (name == e.name) return e.value;
  }
  return std::nullopt;
}

}  // namespace

// EINVAL and ENOTTY, which bus_ioctl can set, are not in the table; the trace then prints the
// number.
const char* errno_name(int error) {
  for (const ErrnoName& e : kErrnoNames) {
    if (error == e.value) return e.name;
  }
  return nullptr;
}

std::optional<std::string> parse_i2cdev_sim_settings(EnvLookup lookup, I2cDevSimSettings& settings) {
  if (auto error = parse_bcm2835_sim_settings(lookup, settings.common)) return error;
  for (const char* name : {"QUILLON_SIM_INIT_FAIL", "QUILLON_SIM_BEGIN_FAIL", "QUILLON_SIM_CORE_CLOCK_MHZ"}) {
    // Being set is enough to be refused, whatever the value.
    if (lookup(name) != nullptr) return std::string(name) + ": a setting of the simulated bcm2835 library only";
  }
  constexpr char kErrnoNamesText[] = "an errno name such as ENOENT, EACCES, ENXIO, EREMOTEIO or EIO";
  if (const char* v = lookup("QUILLON_SIM_OPEN_ERRNO")) {
    const auto error = errno_value(v);
    if (!error) return complaint("QUILLON_SIM_OPEN_ERRNO", v, kErrnoNamesText);
    settings.open_errno = *error;
  }
  if (const char* v = lookup("QUILLON_SIM_FAULT_ERRNO")) {
    const auto error = errno_value(v);
    if (!error) return complaint("QUILLON_SIM_FAULT_ERRNO", v, kErrnoNamesText);
    settings.fault_errno = *error;
  }
  if (const char* v = lookup("QUILLON_SIM_BYTE_FAULT_AT")) {
    if (!parse_transfer_numbers(v, settings.byte_fault_at)) {
      return complaint("QUILLON_SIM_BYTE_FAULT_AT", v, "transfer numbers from 1, separated by commas");
    }
  }
  if (const char* v = lookup("QUILLON_SIM_ADAPTER")) {
    // Points into the static profile table, so nothing has to free it. An unknown name leaves it
    // null, so settings must not be used after an error.
    settings.adapter = find_adapter_profile(v);
    if (settings.adapter == nullptr) return complaint("QUILLON_SIM_ADAPTER", v, "bcm2835 or designware");
  }
  // Each flag is a reference into settings, so the loop assigns the field itself.
  const struct {
    const char* name;
    bool& flag;
  } flags[] = {{"QUILLON_SIM_ADDRESS_BUSY", settings.address_busy}, {"QUILLON_SIM_SMBUS_ONLY", settings.smbus_only}};
  for (const auto& f : flags) {
    if (const char* v = lookup(f.name)) {
      const auto flag = parse_flag(v);
      if (!flag) return complaint(f.name, v, "0 or 1");
      f.flag = *flag;
    }
  }
  return std::nullopt;
}

}  // namespace quillon::sim
