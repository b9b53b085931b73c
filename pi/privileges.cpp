#include "privileges.h"

#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

// Debian's (and Raspberry Pi OS's) nobody and nogroup. Fixed numbers: the
// static builds cannot look names up.
constexpr uid_t kNobodyUid = 65534;
constexpr gid_t kNogroupGid = 65534;

// A decimal id other than 0 (root) and -1 (the "no change" of setuid).
std::optional<unsigned long> parse_id(const char* text) {
  if (text == nullptr || *text < '0' || *text > '9') return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const unsigned long id = std::strtoul(text, &end, 10);
  if (errno != 0 || *end != '\0' || id == 0 || id >= 0xFFFFFFFFul) return std::nullopt;
  return id;
}

bool fail(const char* step) {
  std::fprintf(stderr, "quillon-pi: cannot give up root (%s: %s)\n", step, std::strerror(errno));
  return false;
}

}  // namespace

std::optional<std::pair<uid_t, gid_t>> passwd_ids(const char* path, const char* name) {
  std::FILE* file = std::fopen(path, "re");
  if (file == nullptr) return std::nullopt;
  std::optional<std::pair<uid_t, gid_t>> found;
  char line[1024];
  const std::size_t name_length = std::strlen(name);
  // name:password:uid:gid:...
  while (!found && std::fgets(line, sizeof line, file) != nullptr) {
    if (std::strncmp(line, name, name_length) != 0 || line[name_length] != ':') continue;
    char* uid_text = std::strchr(line + name_length + 1, ':');
    if (uid_text == nullptr) break;
    char* gid_text = std::strchr(++uid_text, ':');
    if (gid_text == nullptr) break;
    *gid_text++ = '\0';
    char* rest = std::strchr(gid_text, ':');
    if (rest == nullptr) break;
    *rest = '\0';
    const auto uid = parse_id(uid_text);
    const auto gid = parse_id(gid_text);
    if (uid && gid) found = std::pair{static_cast<uid_t>(*uid), static_cast<gid_t>(*gid)};
    break;
  }
  std::fclose(file);
  return found;
}

bool drop_root() {
  if (geteuid() != 0) return true;
  uid_t uid = kNobodyUid;
  gid_t gid = kNogroupGid;
  const auto sudo_uid = parse_id(std::getenv("SUDO_UID"));
  const auto sudo_gid = parse_id(std::getenv("SUDO_GID"));
  if (sudo_uid && sudo_gid) {
    uid = static_cast<uid_t>(*sudo_uid);
    gid = static_cast<gid_t>(*sudo_gid);
  } else if (const auto own = passwd_ids("/etc/passwd", kServiceUser)) {
    // No other process runs as this user, so none can signal the service.
    uid = own->first;
    gid = own->second;
  }
  // Groups first: once the uid is given up they can no longer be changed.
  if (setgroups(1, &gid) != 0) return fail("setgroups");
  if (setresgid(gid, gid, gid) != 0) return fail("setresgid");
  if (setresuid(uid, uid, uid) != 0) return fail("setresuid");
  if (setuid(0) == 0) {
    errno = EPERM;
    return fail("root could be taken back");
  }
  return true;
}
