/*
 * Pins down which page requests a window grants: the kind must be one the game needs, and the
 * requester's origin must equal that of the window's own address. The first two tests check the
 * decision itself, including windows that have no usable origin. The last checks how an origin is
 * cut out of an address, with an empty string for an address that yields none.
 */
#include "shell/permissions.h"

#include <gtest/gtest.h>

#include <string>

namespace cinderhold::shell {
namespace {

// Carries a path and a query on purpose: requests from other pages of the host must still match,
// so comparing whole addresses would fail.
constexpr const char* kGame = "https://game.cinderhold.example/play?season=3";

// The requester is checked as well as the kind, so each needed kind appears with both granted and
// refused addresses. The refused ones include near misses that a prefix or substring comparison
// would let through, such as the game's host placed before an @ or inside a blob address.
TEST(PermissionGranted, OnlyTheGamesKindsAndOnlyToTheWindowsOwnOrigin) {
  struct Case {
    Permission kind;
    std::string requester;
    bool granted;
  };
  const Case cases[] = {
      // What the game needs, from its own origin, whatever page of it asks.
      {Permission::Fullscreen, "https://game.cinderhold.example/", true},
      {Permission::Autoplay, "https://game.cinderhold.example/lobby#top", true},
      {Permission::PointerLock, "https://game.cinderhold.example", true},
      // The same kinds from anywhere else: another host, a subdomain, another port or scheme,
      // an address with user information, an opaque or blob document, no address at all.
      {Permission::Fullscreen, "https://video.example/embed", false},
      {Permission::Autoplay, "https://ads.game.cinderhold.example/", false},
      {Permission::Fullscreen, "https://game.cinderhold.example:8443/", false},
      {Permission::Autoplay, "http://game.cinderhold.example/", false},
      {Permission::Fullscreen, "https://game.cinderhold.example@evil.example/", false},
      {Permission::PointerLock, "https://user@game.cinderhold.example/", false},
      {Permission::Fullscreen, "data:text/html,<p>", false},
      {Permission::Autoplay, "blob:https://game.cinderhold.example/5f1c", false},
      {Permission::Fullscreen, "about:blank", false},
      {Permission::Fullscreen, "", false},
      // Everything else, even from the game's own origin.
      {Permission::Notifications, "https://game.cinderhold.example/", false},
      {Permission::Camera, "https://game.cinderhold.example/", false},
      {Permission::Microphone, "https://game.cinderhold.example/", false},
      {Permission::ScreenCapture, "https://game.cinderhold.example/", false},
      {Permission::Geolocation, "https://game.cinderhold.example/", false},
      {Permission::ClipboardRead, "https://game.cinderhold.example/", false},
      {Permission::Midi, "https://game.cinderhold.example/", false},
      {Permission::Sensors, "https://game.cinderhold.example/", false},
      {Permission::FileAccess, "https://game.cinderhold.example/", false},
      {Permission::LocalFonts, "https://game.cinderhold.example/", false},
      {Permission::WindowManagement, "https://game.cinderhold.example/", false},
      {Permission::AutomaticDownloads, "https://game.cinderhold.example/", false},
      {Permission::StorageAccess, "https://game.cinderhold.example/", false},
      {Permission::MediaKeys, "https://game.cinderhold.example/", false},
      {Permission::Other, "https://game.cinderhold.example/", false},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(permission_granted(test.kind, test.requester, kGame), test.granted)
        << static_cast<int>(test.kind) << " " << test.requester;
  }
}

// In the first two calls both addresses are identical and neither has an origin, so two empty
// origins must not count as a match. In the third the requester is a proper address but the window
// has none.
TEST(PermissionGranted, AWindowWithoutAHostOriginGrantsNothing) {
  EXPECT_FALSE(permission_granted(Permission::Fullscreen, "about:blank", "about:blank"));
  EXPECT_FALSE(permission_granted(Permission::Autoplay, "data:text/html,x", "data:text/html,x"));
  EXPECT_FALSE(permission_granted(Permission::Fullscreen, "https://game.cinderhold.example/", ""));
}

TEST(AddressOrigin, SchemeHostAndPortOnly) {
  EXPECT_EQ(address_origin("https://game.cinderhold.example:8443/a?b#c"),
            "https://game.cinderhold.example:8443");
  EXPECT_EQ(address_origin("app://main/index.html"), "app://main");
  EXPECT_EQ(address_origin("https://h.example?x"), "https://h.example");
  // User information makes the whole origin empty; it is not stripped to leave the host.
  EXPECT_EQ(address_origin("https://a@h.example/"), "");
  EXPECT_EQ(address_origin("mailto:player@h.example"), "");
  // The scheme is not lowercased first: in capitals it yields no origin.
  EXPECT_EQ(address_origin("HTTPS://h.example/"), "");
  EXPECT_EQ(address_origin("https:///path"), "");
}

}  // namespace
}  // namespace cinderhold::shell
