// Root is needed only to map the peripherals (libbcm2835 opens /dev/mem only
// for effective uid 0); the mapping outlives it, so the program gives root up
// once the I2C controller is set up.
#pragma once

#include <sys/types.h>

#include <optional>
#include <utility>

// The system user the package creates for the service.
inline constexpr char kServiceUser[] = "quillon-pi";

// Does nothing unless the process runs as root. Otherwise becomes the user
// who ran sudo (SUDO_UID and SUDO_GID, both numbers, neither 0), else the
// service's own user (kServiceUser in /etc/passwd), else nobody:nogroup.
// false, with a message on stderr, when the ids could not be changed for good.
bool drop_root();

// The uid and gid of `name` in a passwd file, when it is there with ids other
// than root's (read directly: the static builds cannot look names up).
std::optional<std::pair<uid_t, gid_t>> passwd_ids(const char* path, const char* name);
