/*
 * Runs dpkg-deb, lintian, systemd-analyze and the package's own shell scripts as child processes
 * and turns what they print into gtest expectations. Every command goes through tool(), which
 * fails the test only when the command did not exit by itself; where the exit status matters, the
 * caller checks it. The maintainer scripts run as edited copies whose helpers are stubs that log
 * their calls, and the log is then compared with the calls expected. Most checks are EXPECT and
 * carry on after a failure, while an ASSERT leaves only the function it stands in.
 */
#include "deb_package.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <utility>

namespace quillon::test {

ChildResult tool(const std::vector<std::string>& argv) {
  ChildResult result = run_to_end(argv, {}, milliseconds(60000));
  EXPECT_TRUE(result.exited) << argv[0] << ": " << result.describe();
  return result;
}

bool has_line(const std::string& text, const std::string& line) {
  const std::vector<std::string> lines = split_lines(text);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

void expect_lines(const std::string& text, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) EXPECT_TRUE(has_line(text, line)) << "no line " << line;
}

// gtest finds this overload by argument-dependent lookup and uses it to show the parameter;
// without it a failure would print the struct's raw bytes.
void PrintTo(const CrossPreset& preset, std::ostream* os) { *os << preset.preset; }

// gtest accepts only letters, digits and underscores in a parameterized test's name, so each
// preset's deb_arch must keep to them, and must differ within one instantiation.
std::string deb_arch_name(const ::testing::TestParamInfo<CrossPreset>& info) { return info.param.deb_arch; }

void PackageTest::SetUp() {
  if (::access(deb().c_str(), R_OK) != 0) {
    GTEST_SKIP() << deb() << " not built (cmake --build --preset " << GetParam().preset << " --target package)";
  }
}

// The text keeps the newline dpkg-deb prints after the value, so a comparison has to include it.
std::string PackageTest::field(const std::string& name) const { return tool({dpkg_deb_, "-f", deb(), name}).out; }

void PackageTest::unpack() {
  root = dir.file("root");
  // A failed ASSERT returns from unpack() alone, and `root` is already set by then, so a non-empty
  // `root` does not show that the unpacking worked.
  ASSERT_EQ(tool({dpkg_deb_, "-x", deb(), root}).status, 0) << deb();
}

std::set<std::string> package_files(const std::string& dpkg_deb, const std::string& deb) {
  std::set<std::string> files;
  for (const std::string& line : split_lines(tool({dpkg_deb, "-c", deb}).out)) {
    if (line.empty() || line[0] == 'd') continue;  // folders
    // A listed line reads like "-rwxr-xr-x root/root 1234 2024-01-01 00:00 ./usr/bin/x". The
    // blanks around root/root make it match the whole owner column, and the text after the last
    // blank, "./usr/bin/x", is the path kept.
    EXPECT_NE(line.find(" root/root "), std::string::npos) << line;
    files.insert(line.substr(line.rfind(' ') + 1));
  }
  return files;
}

std::set<std::string> packaged_manual_pages(const std::string& source_dir, const std::string& package) {
  std::set<std::string> pages;
  for (const auto& entry : std::filesystem::directory_iterator(source_dir + "/docs")) {
    if (entry.path().extension() != ".md") continue;
    pages.insert("./usr/share/doc/" + package + "/docs/" + entry.path().filename().string());
  }
  return pages;
}

void expect_doc_links_resolve(const std::string& doc_dir) {
  // A Markdown link's target, up to its anchor: "](docs/board.md#wiring)".
  const std::regex link(R"(\]\(([^)#\s]+)[^)]*\))");
  std::size_t pages = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(doc_dir)) {
    if (entry.path().extension() != ".md") continue;
    ++pages;
    std::ifstream in(entry.path());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The iterators point into `text` and at `link`, so both must be named objects that outlive
    // the loop. A link to an anchor of the same page, "](#wiring)", never matches, since the
    // target needs at least one character before any '#'.
    for (std::sregex_iterator it(text.begin(), text.end(), link), end; it != end; ++it) {
      const std::string target = (*it)[1];
      // rfind with position 0 can match only at the start, which makes it a prefix test. Web and
      // mail links have no file in the package to look for.
      if (target.find("://") != std::string::npos || target.rfind("mailto:", 0) == 0) continue;
      EXPECT_TRUE(std::filesystem::exists(entry.path().parent_path() / target))
          << entry.path().lexically_relative(doc_dir).string() << " links to " << target << ", not in the package";
    }
  }
  // Without a count, an empty or wrongly named folder would pass with no link checked.
  EXPECT_GT(pages, 0u) << "no Markdown file under " << doc_dir;
}

void expect_no_lintian_error(const std::string& lintian, const std::string& deb) {
  // A limit of 0 lifts lintian's cap on repeats of one tag, so each occurrence gets its own line
  // and its own failure.
  const ChildResult result = tool({lintian, "--tag-display-limit", "0", deb});
  for (const std::string& line : split_lines(result.out)) EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
  EXPECT_EQ(result.status, 0) << result.out << result.err;
}

void expect_no_lintian_warning(const std::string& lintian, const std::string& deb) {
  // Only the "W: " lines count here; the exit status is left to expect_no_lintian_error().
  const ChildResult result = tool({lintian, "--tag-display-limit", "0", deb});
  for (const std::string& line : split_lines(result.out)) EXPECT_NE(line.rfind("W: ", 0), 0u) << line;
}

namespace {

// One maintainer script of an unpacked control area, run with stubs of the
// helpers that write each call to a log; `systemd` says whether systemd is
// the running init. The calls, one a line.
std::vector<std::string> run_script(const std::string& control, const std::string& script,
                                    const std::vector<std::string>& args, bool systemd, bool was_enabled,
                                    const ScratchDir& dir) {
  const std::string stubs = dir.file("stubs");
  const std::string log = dir.file("calls");
  // The two cases need different names because `dir` is shared between runs: a folder made by an
  // earlier run with systemd would still be there, and a later run without it would take systemd
  // for running.
  const std::string running = dir.file(systemd ? "run-systemd" : "no-run-systemd");
  std::filesystem::create_directories(stubs);
  if (systemd) std::filesystem::create_directories(running);
  for (const char* name : {"deb-systemd-helper", "deb-systemd-invoke", "systemctl", "systemd-sysusers"}) {
    const std::string path = stubs + "/" + name;
    // Each stub appends its name and arguments to the log, then exits 0, except that a was-enabled
    // or debian-installed query exits 1 when `was_enabled` is false. The temporary stream closes
    // at the end of the statement, so the stub is complete before it is run.
    std::ofstream(path) << "#!/bin/sh\necho \"" << name << " $*\" >> '" << log << "'\n"
                        << "case \"$*\" in *was-enabled*|*debian-installed*) exit " << (was_enabled ? 0 : 1)
                        << ";; esac\nexit 0\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
  // The script as packaged, with the helpers' absolute paths pointed at the stubs.
  std::string text = read_file(control + "/" + script);
  // Helpers called by bare name are found through PATH, where the stubs come first. Only absolute
  // paths have to be rewritten in the text.
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"/run/systemd/system", running},
                                 {"/usr/bin/deb-systemd-helper", stubs + "/deb-systemd-helper"}}) {
    // The search resumes behind the inserted text, so a replacement that contained the searched
    // path would not be replaced again without end.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  }
  const std::string copy = dir.file(script);
  std::ofstream(copy) << text;
  // The log is appended to, so the previous run's calls must go first. A script that calls no
  // helper then leaves no log, which reads as an empty list.
  std::filesystem::remove(log);
  // env puts the stubs at the front of the script's PATH alone, and -e ends the script at its
  // first failing command, so that the failure shows in the status.
  std::vector<std::string> argv = {"/usr/bin/env", "PATH=" + stubs + ":/usr/bin:/bin", "/bin/sh", "-e", copy};
  argv.insert(argv.end(), args.begin(), args.end());
  const ChildResult r = tool(argv);
  EXPECT_EQ(r.status, 0) << script << " failed: " << r.err;
  return read_lines(log);
}

bool any_call(const std::vector<std::string>& calls, const std::string& text) {
  return std::any_of(calls.begin(), calls.end(),
                     [&](const std::string& c) { return c.find(text) != std::string::npos; });
}

}  // namespace

void expect_maintainer_scripts_manage(const std::string& dpkg_deb, const std::string& deb,
                                      const std::vector<std::string>& units, const std::string& sysusers) {
  const ScratchDir dir;
  const std::string control = dir.file("control");
  ASSERT_EQ(tool({dpkg_deb, "-e", deb, control}).status, 0);
  std::vector<std::string> stops;
  std::vector<std::string> purges;
  for (const std::string& unit : units) {
    // These two lists are compared whole, so order matters and any further logged call fails. For
    // units a and b the purge must log purge a, unmask a, purge b, unmask b.
    stops.push_back("deb-systemd-invoke stop " + unit);
    purges.push_back("deb-systemd-helper purge " + unit);
    purges.push_back("deb-systemd-helper unmask " + unit);
  }
  {
    SCOPED_TRACE("fresh install");
    const auto calls = run_script(control, "postinst", {"configure"}, true, false, dir);
    for (const std::string& unit : units) {
      EXPECT_TRUE(any_call(calls, "deb-systemd-helper update-state " + unit)) << ::testing::PrintToString(calls);
    }
    // The blanks keep a "was-enabled" query from counting as an enable, while the bare "start"
    // below also catches restart and try-restart.
    EXPECT_FALSE(any_call(calls, " enable ")) << ::testing::PrintToString(calls);
    EXPECT_FALSE(any_call(calls, "start")) << ::testing::PrintToString(calls);
    // With an empty `sysusers` the searched text is just "systemd-sysusers ", so any call of that
    // tool fails the check.
    EXPECT_EQ(any_call(calls, "systemd-sysusers " + sysusers), !sysusers.empty()) << ::testing::PrintToString(calls);
  }
  {
    SCOPED_TRACE("upgrade of an enabled unit");
    // The second argument is the version configured before, as dpkg passes it on an upgrade; the
    // stubs now answer that the unit was enabled.
    const auto calls = run_script(control, "postinst", {"configure", "0.9.0"}, true, true, dir);
    for (const std::string& unit : units) {
      EXPECT_TRUE(any_call(calls, "deb-systemd-helper enable " + unit)) << ::testing::PrintToString(calls);
      EXPECT_TRUE(any_call(calls, "deb-systemd-invoke try-restart " + unit)) << ::testing::PrintToString(calls);
    }
  }
  {
    SCOPED_TRACE("remove");
    EXPECT_EQ(run_script(control, "prerm", {"remove"}, true, true, dir), stops);
    const auto calls = run_script(control, "postrm", {"remove"}, true, true, dir);
    for (const std::string& unit : units) {
      EXPECT_TRUE(any_call(calls, "deb-systemd-helper mask " + unit)) << ::testing::PrintToString(calls);
    }
    // Without systemd running nothing is stopped, and nothing fails.
    EXPECT_EQ(run_script(control, "prerm", {"remove"}, false, true, dir), std::vector<std::string>{});
  }
  {
    SCOPED_TRACE("purge");
    EXPECT_EQ(run_script(control, "postrm", {"purge"}, true, true, dir), purges);
  }
}

void expect_unit_verifies(const std::string& systemd_analyze, const std::string& unit, const std::string& root,
                          const std::string& program, const ScratchDir& dir, const std::string& unit_name) {
  // The program, then its arguments or the line's end.
  const std::string exec_start = "ExecStart=/usr/bin/" + program;
  // Requiring a newline or a blank after the name keeps /usr/bin/foo-extra from being taken for
  // the program foo. Only the command's path is replaced below, so its arguments are verified too.
  std::size_t at = unit.find(exec_start + "\n");
  if (at == std::string::npos) at = unit.find(exec_start + " ");
  ASSERT_NE(at, std::string::npos) << unit;
  std::string local_unit = unit;
  local_unit.replace(at, exec_start.size(), "ExecStart=" + root + "/usr/bin/" + program);
  const std::string unit_path = dir.file((unit_name.empty() ? program : unit_name) + ".service");
  std::ofstream(unit_path) << local_unit;
  const ChildResult verify = tool({systemd_analyze, "verify", "--man=no", unit_path});
  EXPECT_EQ(verify.status, 0);
  // systemd-analyze can print a warning and still exit 0, so the output has to be empty as well.
  EXPECT_EQ(verify.out + verify.err, "");
}

void expect_service_options(const std::string& dpkg_deb, const std::string& deb, const std::string& root,
                            const std::string& program) {
  const std::string defaults = "/etc/default/" + program;
  // Comparing the whole output also means that the package has no other conffile.
  EXPECT_EQ(tool({dpkg_deb, "-I", deb, "conffiles"}).out, defaults + "\n");
  EXPECT_TRUE(has_line(read_file(root + defaults), "QUILLON_ARGS=\"--gain auto\""));
  const std::string unit = read_file(root + "/usr/lib/systemd/system/" + program + ".service");
  // systemd splits an unbraced $QUILLON_ARGS at blanks, so "--gain auto" reaches the program as
  // two arguments. The "-" before a path lets the unit start when that path does not exist.
  expect_lines(
      unit, {"EnvironmentFile=-" + defaults, "ExecStart=/usr/bin/" + program + " $QUILLON_ARGS", "ProtectSystem=strict",
             "ReadWritePaths=/run/lock", "ReadWritePaths=-/var/lib/prometheus/node-exporter", "PrivateNetwork=yes"});
}

}  // namespace quillon::test
