/*
 * Checks how a script's text becomes a quoted SHA-256 source for a content security policy, and
 * how inline scripts are picked out of a page. Line endings are normalized before hashing, so
 * CRLF, CR and LF forms of one script share a hash.
 */
#include "embed/script_hash.h"

#include <gtest/gtest.h>

namespace cinderhold::embed {
namespace {

TEST(ScriptHash, KnownDigests) {
  EXPECT_EQ(script_hash("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  EXPECT_EQ(script_hash(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  // 8 characters of opening quote and prefix, 44 of base64 for 32 digest bytes, and the closing
  // quote make 53.
  EXPECT_EQ(script_hash("abc").size(), 53u);
}

TEST(ScriptHash, LineEndingsDoNotChangeTheHash) {
  const std::string lf = script_hash("one\ntwo\n\nthree\n");
  EXPECT_EQ(script_hash("one\r\ntwo\r\n\r\nthree\r\n"), lf);
  EXPECT_EQ(script_hash("one\rtwo\r\rthree\r"), lf);
  EXPECT_EQ(script_hash("one\r\ntwo\r\rthree\n"), lf);
  // Dropping the blank line is a real change of text.
  EXPECT_NE(script_hash("one\ntwo\nthree\n"), lf);
}

TEST(ScriptHash, NormalizesCrLfBeforeLoneCr) {
  // A CRLF pair counts as one ending, so "\r\r\n" becomes two newlines and not three.
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"\r\n", "\n"}, {"\r", "\n"}, {"\r\r\n", "\n\n"}, {"\n\r", "\n\n"}, {"a\r\n\nb", "a\n\nb"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_line_endings(c.in), c.out);
}

TEST(InlineScripts, FindsOnlyElementsWithoutSource) {
  const std::string html =
      "<script src=\"a.js\"></script>"
      "<script type=\"module\" data-note='x > y'>\nrun();\n</script>"
      "<SCRIPT>go()</SCRIPT>"
      "<script>   </script>"
      "<scripts>not a script</scripts>"
      "<script\nsrc=b.js>ignored()</script>"
      "<script data-src=\"c.js\">inline()</script>";
  // A quoted ">" does not end a tag, blank scripts are dropped, and data-src does not count as
  // src.
  EXPECT_EQ(inline_scripts(html), (std::vector<std::string>{"\nrun();\n", "go()", "inline()"}));
  EXPECT_TRUE(inline_scripts("<p>no scripts</p>").empty());
  EXPECT_EQ(inline_scripts("<script>unterminated"), std::vector<std::string>{"unterminated"});
}

}  // namespace
}  // namespace cinderhold::embed
