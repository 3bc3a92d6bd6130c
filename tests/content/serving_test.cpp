/*
 * Drives path resolution and response building over a small hand-made asset table, so the results
 * do not depend on the real pages. A request path is first resolved to an asset, with the index
 * page as the fallback; the response then gets its content type, its body and, for pages, a
 * security policy. The policy lists the table's hashes first and the page's own inline hashes
 * after them.
 */
#include "content/serving.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace cinderhold::content {
namespace {

using namespace std::string_view_literals;

constexpr std::string_view kPageHashes[] = {"'sha256-page'"};
constexpr std::string_view kScriptHashes[] = {"'sha256-status'", "'sha256-splash'"};
// Each entry is a key, its bytes and its inline script hashes. The three image-like entries
// separate name from content: a PNG signature under .png, a broken signature under .bin, and GIF
// bytes under .png.
constexpr Asset kAssets[] = {
    {"/index.html", "<p>index</p>", {}},
    {"/status.html", "<p>status</p>", kPageHashes},
    {"/splash.css", "body{}", {}},
    {"/splash.js", "run();", {}},
    {"/docs/index.html", "<p>docs</p>", {}},
    {"/a b.html", "<p>space</p>", {}},
    {"/assets/logo.png", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"sv, {}},
    {"/assets/logo.bin", "\x89PNX", {}},
    {"/assets/fake.png", "GIF89a", {}},
};
constexpr AssetTable kTable{kAssets, kScriptHashes};

// Turns a null result into "(none)", so that a failed lookup shows up as a readable mismatch
// instead of a crash.
std::string resolved_key(std::string_view path) {
  const Asset* asset = resolve(kTable, path);
  return asset == nullptr ? "(none)" : std::string(asset->key);
}

// Covers an exact key, a key with .html added, a folder's index.html, and the fallback. Escapes
// are decoded before the lookup, so "/assets%2Flogo.png" finds "/assets/logo.png". Matching is
// case-sensitive, and ".." or a doubled slash is not collapsed, so "/assets/../status.html" ends
// at the index page.
TEST(Serving, ResolvesPaths) {
  struct Case {
    std::string_view path, key;
  } cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/status", "/status.html"},
      {"/status/", "/status.html"},
      {"/status.html", "/status.html"},
      {"status", "/status.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/unknown", "/index.html"},
      {"/assets/", "/index.html"},
      {"/Status.html", "/index.html"},
      {"/a%20b", "/a b.html"},
      {"/%73tatus.html", "/status.html"},
      {"/assets%2Flogo.png", "/assets/logo.png"},
      {"/assets/logo.png", "/assets/logo.png"},
      {"/../status.html", "/index.html"},
      {"/assets/../status.html", "/index.html"},
      {"//status.html", "/index.html"},
      // A malformed escape or an escaped NUL is an unknown path.
      {"/bad%zz", "/index.html"},
      {"/bad%2", "/index.html"},
      {"/bad%", "/index.html"},
      {"/status%2", "/index.html"},
      {"/nul%00.html", "/index.html"},
  };
  for (const Case& c : cases) EXPECT_EQ(resolved_key(c.path), c.key) << "path " << c.path;
}

// The .png extension alone is not enough: fake.png holds GIF bytes and is served as
// application/octet-stream.
TEST(Serving, ContentTypeByExtensionAndImageSignature) {
  struct Case {
    std::string_view path, type;
  } cases[] = {
      {"/", "text/html"},
      {"/splash.css", "text/css"},
      {"/splash.js", "text/javascript"},
      {"/assets/logo.png", "image/png"},
      {"/assets/logo.bin", "application/octet-stream"},
      {"/assets/fake.png", "application/octet-stream"},
  };
  for (const Case& c : cases) {
    auto response = serve_from(kTable, c.path);
    ASSERT_TRUE(response) << c.path;
    EXPECT_EQ(response->content_type, c.type) << c.path;
  }
}

// The fallback page has no inline hashes and gets the two global ones; the status page gets its
// own hash as a third.
TEST(Serving, PolicyOnlyOnPagesWithGlobalThenInlineHashes) {
  auto index = serve_from(kTable, "/unknown");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->security_policy,
            "default-src 'self'; img-src 'self'; style-src 'self'; script-src 'self' "
            "'sha256-status' 'sha256-splash'; media-src 'self'; connect-src 'none'");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(index->body.data()), index->body.size()),
            "<p>index</p>");

  auto status = serve_from(kTable, "/status");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->security_policy,
            "default-src 'self'; img-src 'self'; style-src 'self'; script-src 'self' "
            "'sha256-status' 'sha256-splash' 'sha256-page'; media-src 'self'; connect-src 'none'");

  for (auto path : {"/splash.js", "/splash.css", "/assets/logo.png"}) {
    auto response = serve_from(kTable, path);
    ASSERT_TRUE(response);
    EXPECT_FALSE(response->security_policy) << path;
  }
  // 8 signature bytes, 4 length bytes and "IHDR" make 16. The sv suffix in the table keeps the
  // zero bytes; a plain C string would end at the first of them, after 8.
  EXPECT_EQ(serve_from(kTable, "/assets/logo.png")->body.size(), 16u);
}

TEST(Serving, MalformedPathGetsTheFallbackPage) {
  auto response = serve_from(kTable, "/x%g0");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->content_type, "text/html");
  const Asset* index = resolve(kTable, "/index.html");
  ASSERT_NE(index, nullptr);
  // Comparing addresses, not contents, shows that the body is a view of the table's bytes and that
  // the fallback is the same asset.
  EXPECT_EQ(response->body.data(), static_cast<const void*>(index->bytes.data()));
}

}  // namespace
}  // namespace cinderhold::content
