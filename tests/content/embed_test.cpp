// The generator end to end: the fixture folder, compiled into a table by ch-embed at build time.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "content/asset_table.h"
#include "content/serving.h"
#include "embed/script_hash.h"

namespace cinderhold::content {

// Declared outside the unnamed namespace so that it links to the definition in the generated
// table.
const AssetTable& fixture_assets();

namespace {

// Binary mode keeps line endings as they are on disk. A file that cannot be opened reads as an
// empty string. Keys begin with "/", so they are appended to the folder directly.
std::string read_fixture(const std::string& key) {
  std::ifstream in(std::string(FIXTURE_DIR) + key, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(Embed, KeepsEveryFileByteForByteInKeyOrder) {
  const AssetTable& table = fixture_assets();
  // The order is not alphabetical: /second.js precedes /app.js. Assertions below index the table
  // by these positions.
  const std::vector<std::string> keys = {"/index.html", "/plain.html", "/second.js", "/app.js",
                                         "/assets/all-bytes.png"};
  ASSERT_EQ(table.assets.size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(table.assets[i].key, keys[i]);
    EXPECT_TRUE(table.assets[i].bytes == read_fixture(keys[i])) << keys[i];
  }
  EXPECT_EQ(table.assets[4].bytes.size(), 8u + 256u + 5u);
}

TEST(Embed, HashesScriptsInKeyOrderAndInlineScriptsPerPage) {
  const AssetTable& table = fixture_assets();
  // One hash for each of the two script files, in the order of their keys; inline scripts are kept
  // with their page instead.
  ASSERT_EQ(table.script_hashes.size(), 2u);
  EXPECT_EQ(table.script_hashes[0], embed::script_hash(read_fixture("/second.js")));
  EXPECT_EQ(table.script_hashes[1],
            embed::script_hash("document.title = \"one\";\nconsole.log(\"two\");\n"));

  const Asset& index = table.assets[0];
  ASSERT_EQ(index.inline_script_hashes.size(), 2u);
  // The hash covers the script's exact text, including the line break and indentation at its
  // start.
  EXPECT_EQ(index.inline_script_hashes[0], embed::script_hash("\n  var greeting = \"hi\";\n"));
  EXPECT_EQ(index.inline_script_hashes[1], embed::script_hash("export {};"));
  EXPECT_TRUE(table.assets[1].inline_script_hashes.empty());

  auto page = serve_from(table, "/");
  ASSERT_TRUE(page && page->security_policy);
  // The policy lists 'self', then the hashes of the script files, then those of the page's own
  // inline scripts.
  EXPECT_NE(page->security_policy->find(std::string("script-src 'self' ") +
                                        std::string(table.script_hashes[0]) + " " +
                                        std::string(table.script_hashes[1]) + " " +
                                        std::string(index.inline_script_hashes[0])),
            std::string::npos);
  EXPECT_EQ(serve_from(table, "/assets/all-bytes.png")->content_type, "image/png");
}

}  // namespace
}  // namespace cinderhold::content
