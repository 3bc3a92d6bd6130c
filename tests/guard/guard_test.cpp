/*
 * Checks the name matching of the guard against fixed process lists, so the outcome does not
 * depend on what runs on the machine. Each list goes through a ProcessLister into
 * find_forbidden_tool, which is expected to answer with the tool's name in lower case without
 * ".exe", or with nullopt. The path splitting of base_name is checked on its own.
 */
#include "guard/guard.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace cinderhold::guard {
namespace {

// The lambda keeps its own copy of the names, so the lister stays valid after the argument is
// gone.
ProcessLister listing(std::vector<std::string> names) {
  return [names] { return names; };
}

TEST(FindForbiddenTool, MatchesWholeNamesOfListedToolsInAnyCase) {
  struct Case {
    std::vector<std::string> processes;
    std::optional<std::string> found;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{"systemd", "bash", "gdb", "lldb", "strace", "cinderhold"}, std::nullopt},
      {{"bash", "scanmem"}, "scanmem"},
      {{"GameConqueror"}, "gameconqueror"},
      {{"cheatengine-x86_64.exe"}, "cheatengine-x86_64"},
      {{"Cheat Engine.exe"}, "cheat engine"},
      {{"X64DBG.EXE"}, "x64dbg"},
      {{"ollydbg.exe"}, "ollydbg"},
      // Near names are other programs.
      {{"scanmemory-viewer", "scanme", "myscanmem", "x64dbg-docs", ".exe", "scanmem.exe.bak"},
       std::nullopt},
  };
  for (const Case& c : cases) {
    // The message tests for an empty list first, because front() on an empty vector is undefined.
    EXPECT_EQ(find_forbidden_tool(listing(c.processes)), c.found)
        << "processes starting with " << (c.processes.empty() ? "(none)" : c.processes.front());
  }
}

// Windows reports executables by file name, ".exe" included, in the case they were installed with.
TEST(FindForbiddenTool, MatchesWindowsExecutableNamesOfListedTools) {
  struct Case {
    std::string process;
    std::optional<std::string> found;
  };
  const std::vector<Case> cases = {
      {"cheatengine-x86_64-SSE4-AVX2.exe", "cheatengine-x86_64-sse4-avx2"},
      {"cheatengine-i386.EXE", "cheatengine-i386"},
      {"Cheat Engine.Exe", "cheat engine"},
      {"OLLYDBG.EXE", "ollydbg"},
      {"WeMod.exe", "wemod"},
      {"explorer.exe", std::nullopt},
      {"Cheat Engine Tutorial.exe", std::nullopt},
      {"x64dbg.exe.config", std::nullopt},
      {"x64dbg .exe", std::nullopt},
      {"ollydbg.dll", std::nullopt},
  };
  for (const Case& c : cases) {
    // "System" comes first, so a match has to be found beyond the first entry.
    EXPECT_EQ(find_forbidden_tool(listing({"System", c.process})), c.found) << c.process;
  }
}

TEST(BaseName, TakesTheLastComponentOfUnixAndWindowsPaths) {
  EXPECT_EQ(base_name("/usr/bin/scanmem"), "scanmem");
  // Backslashes must split on every platform this test is built for, and the blanks inside a
  // component must not.
  EXPECT_EQ(base_name("C:\\Program Files\\Cheat Engine 7.5\\cheatengine-x86_64.exe"),
            "cheatengine-x86_64.exe");
  EXPECT_EQ(base_name("scanmem"), "scanmem");
  // A trailing slash leaves an empty last component, not "tools".
  EXPECT_EQ(base_name("/opt/tools/"), "");
}

}  // namespace
}  // namespace cinderhold::guard
