// The Steam bridge against Valve's own redistributable library (libsteam_api.so, steam_api64.dll)
// of two Steamworks SDK versions, fetched and hash-checked by tools/steam/fetch-redistributable.
// There is never a Steam client: the home folder is an empty one of the test's own, so that a
// client of the machine's user cannot be found (on Windows the test prefix has none). Valve's
// library writes lines of its own to stderr before the launcher's; only the launcher's is matched.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "steam/client.h"
#include "steam/flat_api.h"
#include "steam/library.h"
#include "steam/steam.h"

namespace cinderhold::steam {
namespace {

struct Case {
  const char* sdk;
  bool loads;        // every entry point the launcher needs resolves
  const char* line;  // the launcher's own line, the last on stderr
};

// The library's failed init without a client: InitFlat answers 1 ("Some other failure") where
// Valve's library finds no client to load.
const Case kCases[] = {
    {"1.62", true, "steam unavailable: Some other failure"},
#ifdef _WIN32
    {"1.60", false,
     "steam unavailable: steam_api64.dll is older than Steamworks SDK 1.61, the oldest the "
     "launcher works with (it lacks SteamAPI_SteamUserStats_v013)"},
#else
    {"1.60", false,
     "steam unavailable: libsteam_api.so is older than Steamworks SDK 1.61, the oldest the "
     "launcher works with (it lacks SteamAPI_SteamUserStats_v013)"},
#endif
};

// Valve's Linux library looks for the client under $HOME; its Windows library asks the registry
// of the prefix, which tools/windows/test makes afresh for each run.
void set_home(const std::filesystem::path& home) {
#ifdef _WIN32
  (void)home;
#else
  setenv("HOME", home.c_str(), 1);
#endif
}

std::string last_line(const std::string& text) {
  std::string body = text;
  if (!body.empty() && body.back() == '\n') body.pop_back();
  std::size_t start = body.rfind('\n');
  return start == std::string::npos ? body : body.substr(start + 1);
}

class ValveLibrary : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    file_ = std::filesystem::path(STEAM_REDISTRIBUTABLE_DIR) / GetParam().sdk / library_file_name();
    if (!std::filesystem::is_regular_file(file_)) {
      // `make test` and CI fetch the libraries first (scripts/install-deps); an offline build
      // without them, such as a package build, goes on without these tests.
      if (std::getenv("CI") != nullptr) {
        FAIL() << file_ << " is missing: run tools/steam/fetch-redistributable";
      }
      GTEST_SKIP() << "Valve's library " << file_.string()
                   << " is not fetched (tools/steam/fetch-redistributable, run by "
                      "scripts/install-deps)";
    }
    home_ = std::filesystem::path(::testing::TempDir()) /
            (std::string("steam-empty-home-") + GetParam().sdk);
    std::filesystem::remove_all(home_);
    std::filesystem::create_directories(home_);
    set_home(home_);
  }

  std::filesystem::path file_;
  std::filesystem::path home_;
};

TEST_P(ValveLibrary, WithoutAClientTheLauncherSaysWhyAndRunsOnWithoutAchievements) {
  const Case& c = GetParam();
  {
    LoadResult loaded = load_library(file_);
    ASSERT_EQ(loaded.library != nullptr, c.loads) << loaded.failure;
    if (loaded.library) {
      const FlatApi& api = loaded.library->api();
      for (const void* entry : {reinterpret_cast<const void*>(api.init_flat),
                                reinterpret_cast<const void*>(api.manual_dispatch_init),
                                reinterpret_cast<const void*>(api.get_pipe),
                                reinterpret_cast<const void*>(api.run_frame),
                                reinterpret_cast<const void*>(api.get_next_callback),
                                reinterpret_cast<const void*>(api.get_call_result),
                                reinterpret_cast<const void*>(api.free_last_callback),
                                reinterpret_cast<const void*>(api.user_stats),
                                reinterpret_cast<const void*>(api.get_achievement),
                                reinterpret_cast<const void*>(api.set_achievement),
                                reinterpret_cast<const void*>(api.store_stats),
                                reinterpret_cast<const void*>(api.shutdown)}) {
        EXPECT_NE(entry, nullptr);
      }
    }
  }

  ::testing::internal::CaptureStderr();
  Steam steam = initialise(file_);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(last_line(err), c.line) << "stderr:\n" << err;
  EXPECT_EQ(steam.client, nullptr);
  EXPECT_FALSE(steam_achievement(steam, "WELCOME_TO_CINDERHOLD"));
}

INSTANTIATE_TEST_SUITE_P(Sdk, ValveLibrary, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name = std::string("sdk_") + info.param.sdk;
                           for (char& c : name) {
                             if (c == '.') c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace cinderhold::steam
