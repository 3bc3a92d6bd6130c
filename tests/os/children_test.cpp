// The processes the launcher starts get the environment they are handed, not the launcher's.
#include "os/children.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "os/start_environment.h"

namespace cinderhold::os {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each object owns a fresh folder. mkdtemp replaces the six X's in place, so the pattern is a
// writable array and not a pointer to a literal.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/children-test-XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Makes the missing parent folders first, since an ofstream creates only the file itself. The
// stream is a temporary that closes at the end of its statement, so the text is written out before
// the mode changes and before anyone runs the script.
void write_file(const fs::path& path, const std::string& text, bool executable = false) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
  if (executable) ::chmod(path.c_str(), 0755);
}

// A script that writes its environment to `record`, one entry a line, once complete.
fs::path recording_script(const fs::path& directory, const fs::path& record) {
  fs::path script = directory / "record";
  // env writes to a ".part" file in the same folder and mv renames it, so the record appears in
  // one step. If env fails, && leaves no record at all and read_record times out.
  write_file(script,
             "#!/bin/sh\n/usr/bin/env > '" + record.string() + ".part' && mv '" + record.string() +
                 ".part' '" + record.string() + "'\n",
             true);
  return script;
}

// The recorded entries, without those the shell or GIO add on their own.
std::optional<Environment> read_record(const fs::path& record) {
  // A detached child gives the test nothing to wait on, so the file's appearance is the signal.
  // After 20 s without it the result is nullopt, which the tests tell apart from an empty
  // environment.
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!fs::exists(record)) {
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
  Environment entries;
  std::ifstream in(record);
  for (std::string line; std::getline(in, line);) {
    // The second prefix has no "=", so it also drops GIO_LAUNCHED_DESKTOP_FILE_PID.
    if (line.rfind("PWD=", 0) == 0 || line.rfind("GIO_LAUNCHED_DESKTOP_FILE", 0) == 0) continue;
    entries.push_back(line);
  }
  // Only the set of entries matters to the callers, which sort the list they handed over before
  // comparing.
  std::sort(entries.begin(), entries.end());
  return entries;
}

TEST(Children, StartEnvironmentLeavesOutTheStartUpTokensAndMalformedEntries) {
  const char* entries[] = {"HOME=/home/player",
                           "DESKTOP_STARTUP_ID=launcher-1",
                           "EMPTY=",
                           "XDG_ACTIVATION_TOKEN=abc",
                           "NOEQUALS",
                           "=nameless",
                           "EQUATION=a=b",
                           nullptr};
  // The order of the kept entries counts here. An empty value is valid, so "EMPTY=" stays, and
  // "EQUATION=a=b" shows that a second "=" belongs to the value.
  EXPECT_EQ(capture_start_environment(entries),
            (Environment{"HOME=/home/player", "EMPTY=", "EQUATION=a=b"}));
  EXPECT_TRUE(capture_start_environment(nullptr).empty());
}

TEST(Children, DetachedChildGetsExactlyTheEnvironmentHandedOver) {
  TempDir directory;
  fs::path record = directory.path() / "env";
  fs::path script = recording_script(directory.path(), record);
  ::setenv("GSK_RENDERER", "cairo", 1);  // of the launcher's own choosing: must not reach it
  // PATH is among the entries because the recording script calls mv by its bare name.
  Environment handed = {"HOME=/home/player", "LANG=C.UTF-8", "SPACED=two words",
                        "PATH=/usr/bin:/bin"};

  ASSERT_TRUE(start_detached(script.string(), {"record", "--flag"}, handed));
  auto seen = read_record(record);
  ASSERT_TRUE(seen) << "the child never wrote its environment";
  std::sort(handed.begin(), handed.end());
  // Comparing whole lists catches both directions: a leaked GSK_RENDERER and a lost or split entry
  // such as "SPACED=two words" each fail.
  EXPECT_EQ(*seen, handed);
  ::unsetenv("GSK_RENDERER");
}

TEST(Children, DetachedStartOfAMissingProgramFails) {
  // The failure has to come back from the call itself, and its message has to name the program
  // that could not be started.
  base::Status started = start_detached("/nonexistent/cinderhold", {"cinderhold"}, {});
  ASSERT_FALSE(started);
  EXPECT_NE(started.message().find("/nonexistent/cinderhold"), std::string::npos)
      << started.message();
}

TEST(Children, DefaultHandlerGetsExactlyTheEnvironmentHandedOver) {
  TempDir directory;
  fs::path record = directory.path() / "env";
  fs::path script = recording_script(directory.path(), record);
  // The handler of the scheme "cinderhold-test", found by GIO through this process's own
  // environment, which the handler must not see.
  write_file(directory.path() / "data/applications/cinderhold-test-handler.desktop",
             "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + script.string() +
                 " %u\nMimeType=x-scheme-handler/cinderhold-test;\n");
  // The desktop file only declares that it can handle the scheme; this list makes it the default
  // one.
  write_file(directory.path() / "config/mimeapps.list",
             "[Default Applications]\nx-scheme-handler/cinderhold-test="
             "cinderhold-test-handler.desktop\n");
  ::setenv("XDG_DATA_HOME", (directory.path() / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (directory.path() / "config").c_str(), 1);
  ::setenv("SteamAppId", "3021740", 1);
  // Neither the XDG folders nor SteamAppId are listed, so either showing up in the record means
  // that this process's environment leaked through.
  Environment handed = {"HOME=/home/player", "LANG=C.UTF-8", "PATH=/usr/bin:/bin"};

  ASSERT_TRUE(open_with_default_handler("cinderhold-test:hello", handed));
  auto seen = read_record(record);
  ASSERT_TRUE(seen) << "the handler never wrote its environment";
  std::sort(handed.begin(), handed.end());
  EXPECT_EQ(*seen, handed);

  // No desktop file claims this scheme, so the call must report failure.
  EXPECT_FALSE(open_with_default_handler("cinderhold-nothing:hello", handed));
  ::unsetenv("SteamAppId");
}

}  // namespace
}  // namespace cinderhold::os
