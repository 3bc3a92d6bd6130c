/*
 * Checks how quote_command_line joins arguments into one Windows command line. A table compares
 * the exact text on every platform; on Windows each line also goes back through CommandLineToArgvW
 * and must split into the arguments it came from. A last test covers input that has to be refused.
 */
#include "os/command_line.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
// After windows.h:
#include <shellapi.h>

#include "os/windows_text.h"
#endif

namespace cinderhold::os {
namespace {

#ifdef _WIN32
// The arguments that the system's own parser finds in `line`.
std::vector<std::string> split_by_the_system(const std::string& line) {
  // A failed conversion or split gives an empty list, which matches no case, since each has at
  // least a program name.
  auto wide = utf16_from_utf8(line);
  if (!wide) return {};
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(wide->c_str(), &count);
  if (arguments == nullptr) return {};
  std::vector<std::string> split;
  for (int i = 0; i < count; ++i) split.push_back(utf8_from_utf16(arguments[i]));
  LocalFree(arguments);
  return split;
}
#endif

TEST(CommandLine, QuotesOnlyWhereTheParserNeedsIt) {
  struct Case {
    std::vector<std::string> arguments;
    std::string line;
  };
  // Backslashes are special only in front of a quote. In a\"b the one backslash is doubled and one
  // more escapes the quote, making three; a\\"b needs five. A closing quote counts too, so an
  // argument that needs quotes and ends in a backslash gets that one doubled.
  const std::vector<Case> cases = {
      {{"cinderhold.exe"}, "cinderhold.exe"},
      {{R"(C:\Program Files\Cinderhold\cinderhold.exe)", "--x"},
       R"("C:\Program Files\Cinderhold\cinderhold.exe" --x)"},
      // A program name ending in a backslash needs no doubling: it has no escapes.
      {{R"(C:\odd dir\)", "a"}, R"("C:\odd dir\" a)"},
      {{"p", "with space", "tab\there"}, "p \"with space\" \"tab\there\""},
      {{"p", "", "x", ""}, R"(p "" x "")"},
      {{"p", R"(say "hi")"}, R"(p "say \"hi\"")"},
      {{"p", R"(a\"b)"}, R"(p "a\\\"b")"},
      {{"p", R"(a\\"b)"}, R"(p "a\\\\\"b")"},
      {{"p", R"(C:\plain\path\)"}, R"(p C:\plain\path\)"},
      {{"p", R"(C:\dir with space\)"}, R"(p "C:\dir with space\\")"},
      {{"p", R"(trailing two\\ )"}, R"(p "trailing two\\ ")"},
      {{"p", R"(a\b c\\d)"}, R"(p "a\b c\\d")"},
      {{"p", "\""}, R"(p "\"")"},
      {{"p", "naïve Ωmega 日本"}, "p \"naïve Ωmega 日本\""},
      {{"p", "--name=Ünïcode"}, "p --name=Ünïcode"},
  };
  for (const Case& c : cases) {
    std::optional<std::string> line = quote_command_line(c.arguments);
    ASSERT_TRUE(line) << c.line;
    EXPECT_EQ(*line, c.line);
#ifdef _WIN32
    EXPECT_EQ(split_by_the_system(*line), c.arguments) << *line;
#endif
  }
}

TEST(CommandLine, RefusesWhatNoCommandLineCanCarry) {
  // A program name has no escapes, so a quote inside it cannot be written.
  EXPECT_FALSE(quote_command_line({R"(C:\a"b\p.exe)", "x"}));
  // A NUL would end the line early. The length 10 is explicit because the string would otherwise
  // stop at that NUL.
  EXPECT_FALSE(quote_command_line({"p", std::string("nul\0inside", 10)}));
}

}  // namespace
}  // namespace cinderhold::os
