// Temporary file, fchmod 0644, rename; see prom_textfile.h.
#include "prom_textfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quillon {
namespace {

constexpr mode_t kReadableByAll = 0644;

// ".NAME.tmp" beside NAME: node-exporter skips names that do not end in .prom.
std::string temporary_name(const std::string& path) {
  // With a slash the dot goes after it: "out/lux.prom" becomes "out/.lux.prom.tmp", and a bare
  // "lux.prom" becomes ".lux.prom.tmp". Staying in the same folder keeps the later rename within
  // one file system.
  const std::size_t slash = path.rfind('/');
  const std::size_t name_at = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(0, name_at) + "." + path.substr(name_at) + ".tmp";
}

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // A file directly under the root has its only slash at 0, where the substring would be empty.
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool fail(std::string& why, const std::string& what) {
  why = what + ": " + std::strerror(errno);
  return false;
}

}  // namespace

bool prom_file_writable(const std::string& path, std::string& why) {
  const std::string temporary = temporary_name(path);
  // A trial with the same name and flags that prom_file_write uses, so the target file itself is
  // not touched. O_NOFOLLOW makes the open fail if the temporary name is a symbolic link.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kReadableByAll);
  if (fd < 0) return fail(why, "cannot write in " + folder_of(path));
  ::close(fd);
  ::unlink(temporary.c_str());
  return true;
}

bool prom_file_write(const std::string& path, const std::string& text, std::string& why) {
  const std::string temporary = temporary_name(path);
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kReadableByAll);
  if (fd < 0) return fail(why, "cannot write " + temporary);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
    // Interrupted before a byte was taken: try again with `done` unchanged.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // close and unlink may overwrite errno, which fail() turns into the reason.
      const int error = errno;
      ::close(fd);
      ::unlink(temporary.c_str());
      errno = error;
      return fail(why, "cannot write " + temporary);
    }
    // write may take only part of the text; the next round continues after it.
    done += static_cast<std::size_t>(written);
  }
  // The umask (the services' 0077) would hide the file from node-exporter.
  if (::fchmod(fd, kReadableByAll) != 0 || ::close(fd) != 0) {
    ::unlink(temporary.c_str());
    return fail(why, "cannot write " + temporary);
  }
  // Only a complete, readable file gets this far; until the rename succeeds, the previous one
  // stays in place.
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    errno = error;
    return fail(why, "cannot rename " + temporary + " to " + path);
  }
  return true;
}

}  // namespace quillon
