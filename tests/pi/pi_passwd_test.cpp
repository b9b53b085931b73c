// The service user's ids as quillon-pi finds them in a passwd file, read
// directly (its static builds cannot look names up).
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <utility>

#include "child_process.h"
#include "privileges.h"

namespace quillon::test {
namespace {

// Goes through a real file because passwd_ids takes a path; the stream is closed, and so flushed,
// before the lookup.
std::optional<std::pair<uid_t, gid_t>> ids_in(const std::string& passwd, const char* name = kServiceUser) {
  const ScratchDir dir;
  const std::string path = dir.file("passwd");
  std::ofstream(path) << passwd;
  return passwd_ids(path.c_str(), name);
}

TEST(PiPasswd, FindsTheServiceUserByItsWholeName) {
  // The longer name stands before the right one, so a lookup that compared only the beginning
  // would return 5 and 5 instead of 998 and 997.
  const std::string passwd =
      "root:x:0:0:root:/root:/bin/bash\n"
      "quillon-pix:x:5:5::/:/bin/false\n"
      "quillon-pi:x:998:997:Quillon light sensor service:/nonexistent:/usr/sbin/nologin\n";
  EXPECT_EQ(ids_in(passwd), (std::pair<uid_t, gid_t>{998, 997}));
  // The other direction: a name that merely begins two entries matches neither.
  EXPECT_EQ(ids_in(passwd, "quillon"), std::nullopt);
}

TEST(PiPasswd, NoUsableEntryMeansNone) {
  struct Case {
    const char* name;
    std::string passwd;
  };
  // Ids of 0 are well formed and still refused; the entry cut short ends after the user id, so it
  // has no group id.
  for (const Case& c :
       {Case{"absent", "root:x:0:0:root:/root:/bin/bash\n"}, Case{"root's ids", "quillon-pi:x:0:0::/:/bin/false\n"},
        Case{"a name for an id", "quillon-pi:x:abc:997::/:/bin/false\n"}, Case{"cut short", "quillon-pi:x:998\n"},
        Case{"empty", ""}}) {
    EXPECT_EQ(ids_in(c.passwd), std::nullopt) << c.name;
  }
  // A file that cannot be opened gives the same answer as a missing entry.
  EXPECT_EQ(passwd_ids("/nonexistent/passwd", kServiceUser), std::nullopt);
}

}  // namespace
}  // namespace quillon::test
