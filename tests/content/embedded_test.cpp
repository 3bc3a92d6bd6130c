// The launcher's own pages as compiled into the executable.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "content/asset_table.h"
#include "content/content.h"
#include "embed/script_hash.h"

namespace cinderhold::content {
namespace {

// Both sides are compared as raw bytes, hence the binary mode. FRONTEND_DIR and the key are joined
// with no separator between them, so keys bring their own leading slash. A file that cannot be
// opened gives an empty string, not an error.
std::string read_frontend(const std::string& key) {
  std::ifstream in(std::string(FRONTEND_DIR) + key, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(EmbeddedContent, HoldsTheEightPagesAndFiles) {
  const AssetTable& table = embedded_assets();
  ASSERT_EQ(table.assets.size(), 8u);
  for (const Asset& asset : table.assets) {
    // A plain boolean comparison, so that a mismatch prints the key instead of a whole page or
    // image.
    EXPECT_TRUE(asset.bytes == read_frontend(std::string(asset.key))) << asset.key;
    EXPECT_TRUE(asset.inline_script_hashes.empty()) << asset.key;
  }
}

// The two hashes are recomputed from the source files, and their order in the policy matters
// because the whole string is compared. No inline hashes follow them, in line with the empty lists
// checked above.
TEST(EmbeddedContent, PagesCarryTheStatusThenSplashScriptHashes) {
  const std::string status = embed::script_hash(read_frontend("/status.js"));
  const std::string splash = embed::script_hash(read_frontend("/splash.js"));
  const std::string expected =
      "default-src 'self'; img-src 'self'; style-src 'self'; script-src 'self' " + status + " " +
      splash + "; media-src 'self'; connect-src 'none'";
  // The last path matches no file and must still get a page with the full policy.
  for (auto path : {"/", "/index.html", "/status.html", "/status", "/no-such-page"}) {
    auto page = serve(path);
    ASSERT_TRUE(page) << path;
    EXPECT_EQ(page->content_type, "text/html") << path;
    EXPECT_EQ(page->security_policy, expected) << path;
  }
}

TEST(EmbeddedContent, FilesCarryTheirTypeAndNoPolicy) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"/splash.js", "text/javascript"},
      {"/status.js", "text/javascript"},
      {"/splash.css", "text/css"},
      {"/status.css", "text/css"},
      {"/assets/cinderhold.png", "image/png"},
      {"/assets/kestrel.png", "image/png"},
  };
  for (const Case& c : cases) {
    auto response = serve(c.path);
    ASSERT_TRUE(response) << c.path;
    EXPECT_EQ(response->content_type, c.type) << c.path;
    // A missing policy is an empty optional, which differs from an empty policy string.
    EXPECT_FALSE(response->security_policy) << c.path;
  }
}

}  // namespace
}  // namespace cinderhold::content
