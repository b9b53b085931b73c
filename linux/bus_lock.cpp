// flock on a file in the lock folder; see bus_lock.h.
#include "bus_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace quillon {
namespace {

constexpr char kLockFolder[] = "/run/lock";
constexpr mode_t kLockFileMode = 0644;

std::string lock_path(const std::string& bus_name) {
  const char* folder = std::getenv("QUILLON_LOCK_DIR");
  return std::string(folder != nullptr && *folder != '\0' ? folder : kLockFolder) + "/quillon-" + bus_name + ".lock";
}

// Opens the lock file, creating it when missing. An existing file is opened
// without O_CREAT: in a sticky folder (/run/lock) the kernel refuses O_CREAT
// on another user's file (fs.protected_regular), and a lock needs no write.
int open_lock_file(const std::string& path) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0 || errno != ENOENT) return fd;
    const int created = ::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kLockFileMode);
    // Readable by all whatever the umask (the services' is 0077), so any later
    // program can open it to lock.
    if (created >= 0) ::fchmod(created, kLockFileMode);
    if (created >= 0 || errno != EEXIST) return created;
  }
  return -1;
}

}  // namespace

std::string bus_lock_name(const std::string& bus_device) {
  char resolved[PATH_MAX];
  const std::string path = ::realpath(bus_device.c_str(), resolved) != nullptr ? resolved : bus_device;
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool take_bus_lock(const std::string& bus_name, std::string& why) {
  const std::string path = lock_path(bus_name);
  const int fd = open_lock_file(path);
  if (fd < 0) {
    why = "cannot open the lock " + path + ": " + std::strerror(errno);
    return false;
  }
  // Held, deliberately, until the process ends.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    why = error == EWOULDBLOCK ? "another program is reading the sensor on " + bus_name + " (it holds " + path +
                                     "); stop it first, e.g. sudo systemctl stop the quillon service"
                               : "cannot lock " + path + ": " + std::strerror(error);
    return false;
  }
  return true;
}

}  // namespace quillon
