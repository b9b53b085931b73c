// Looking into a built Debian package with the tools a packager uses
// (dpkg-deb, lintian), for the tests of the Linux programs' packages.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"

namespace quillon::test {

// Runs a tool to its end (60 s at most); a tool that did not exit fails the test.
ChildResult tool(const std::vector<std::string>& argv);

// Whether `text` has `line` as one of its lines.
bool has_line(const std::string& text, const std::string& line);

// Each of `lines` is one of the lines of `text`; each missing one fails,
// named.
void expect_lines(const std::string& text, const std::vector<std::string>& lines);

// A Pi cross preset: its build folder's name, its packages' Debian
// architecture, and qemu-user with the CPU its programs are for.
struct CrossPreset {
  const char* preset;
  const char* deb_arch;
  const char* qemu;
  const char* cpu;
};
void PrintTo(const CrossPreset& preset, std::ostream* os);
// A parameterized test's name: the preset's Debian architecture.
std::string deb_arch_name(const ::testing::TestParamInfo<CrossPreset>& info);

// The tests of one program's package as a cross preset builds it, skipped
// where it has not been built.
class PackageTest : public ::testing::TestWithParam<CrossPreset> {
 protected:
  explicit PackageTest(std::string dpkg_deb) : dpkg_deb_(std::move(dpkg_deb)) {}
  // The package file of the preset in GetParam().
  virtual std::string deb() const = 0;
  void SetUp() override;
  // The value of one control field, as `dpkg-deb -f` prints it.
  std::string field(const std::string& name) const;
  // The package unpacked into a scratch folder (fatal when dpkg-deb fails):
  // sets `root`. Call as ASSERT_NO_FATAL_FAILURE(unpack()).
  void unpack();

  const std::string dpkg_deb_;
  ScratchDir dir;
  std::string root;
};

// The files (not the folders) `dpkg-deb -c` lists in `deb`; each must be
// owned by root/root.
std::set<std::string> package_files(const std::string& dpkg_deb, const std::string& deb);

// The manual's pages (`source_dir`/docs/*.md) as the package `package` holds
// them, beside its README: "./usr/share/doc/PACKAGE/docs/PAGE.md".
std::set<std::string> packaged_manual_pages(const std::string& source_dir, const std::string& package);

// Every relative link of the Markdown files under `doc_dir` (an unpacked
// package's documentation folder) leads to a file there; each broken one
// fails, named with its page.
void expect_doc_links_resolve(const std::string& doc_dir);

// lintian reports no error ("E: ") on `deb` and exits 0.
void expect_no_lintian_error(const std::string& lintian, const std::string& deb);

// Nor any warning ("W: ").
void expect_no_lintian_warning(const std::string& lintian, const std::string& deb);

// The maintainer scripts of `deb` manage each of `units` as Debian's systemd
// helpers do, each run as dpkg would with the helpers stubbed out: a fresh
// install neither enables nor starts one, an upgrade keeps an enabled unit
// enabled and restarts it only if it runs, removal stops then masks it, purge
// forgets it.
// `sysusers`: the sysusers.d file a fresh install hands to systemd-sysusers
// for the service's own user, or empty for none.
void expect_maintainer_scripts_manage(const std::string& dpkg_deb, const std::string& deb,
                                      const std::vector<std::string>& units, const std::string& sysusers = "");

// `unit`, a packaged unit whose ExecStart is /usr/bin/`program`, passes
// `systemd-analyze verify` without a word once ExecStart points at the program
// unpacked under `root` (systemd checks that the command exists). The copy
// is written into `dir`, as `unit_name`.service (default: the program's).
void expect_unit_verifies(const std::string& systemd_analyze, const std::string& unit, const std::string& root,
                          const std::string& program, const ScratchDir& dir, const std::string& unit_name = "");

// The service's options as packaged: /etc/default/`program` a conffile
// holding QUILLON_ARGS="--gain auto", the unit (unpacked under `root`)
// reading it into ExecStart, with write access only to the lock folder and
// node-exporter's textfile folder, and no network.
void expect_service_options(const std::string& dpkg_deb, const std::string& deb, const std::string& root,
                            const std::string& program);

}  // namespace quillon::test
