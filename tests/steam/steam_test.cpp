// The Steam bridge against the stand-in client library: initialisation and its failures, the
// unlock rule, and one round of the callback pump. Nothing here starts the pump thread.

#include "steam/steam.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "config/config.h"
#include "standin_control.h"
#include "steam/achievements.h"
#include "steam/client.h"
#include "steam/flat_api.h"
#include "steam/library.h"

#ifdef _WIN32
#include <windows.h>

namespace {
int setenv(const char* name, const char* value, int) {
  return _putenv_s(name, value);
}
int unsetenv(const char* name) {
  return _putenv_s(name, "");
}
}  // namespace
#endif

namespace cinderhold::steam {
namespace {

using testing::kPartialStandinLibrary;
using testing::kStandinLibrary;
using testing::StandIn;
using Calls = std::vector<std::string>;

// The entry shows the two ids as the library finds them at init, so it matches only when both were
// set to kSteamAppId beforehand.
std::string init_call() {
  std::string id = std::to_string(config::kSteamAppId);
  return "InitFlat SteamAppId=" + id + " SteamGameId=" + id;
}

// Each operation gives two entries, because the bridge asks for the user-stats interface again
// before every call on it.
Calls read(const std::string& name) {
  return {"SteamUserStats_v013", "GetAchievement " + name};
}
Calls set(const std::string& name) {
  return {"SteamUserStats_v013", "SetAchievement " + name};
}
Calls store() {
  return {"SteamUserStats_v013", "StoreStats"};
}

Calls join(std::initializer_list<Calls> parts) {
  Calls all;
  for (const Calls& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Capturing has to begin before start() runs, since the failure line is written during it; the
// client goes out through steam because the return value is the text.
std::string initialise_and_capture_stderr(const std::function<Steam()>& start, Steam& steam) {
  ::testing::internal::CaptureStderr();
  steam = start();
  return ::testing::internal::GetCapturedStderr();
}

TEST(SteamInitialise, EachFailedInitIsOneLineAndNoClient) {
  struct Case {
    int result;
    const char* line;
  };
  const Case cases[] = {
      {1, "steam unavailable: Some other failure\n"},
      {3, "steam unavailable: Steam client appears to be out of date\n"},
      {2, "steam unavailable: We cannot connect to Steam, steam probably isn't running\n"},
      {-1, "steam unavailable: We cannot connect to Steam, steam probably isn't running\n"},
      {101, "steam unavailable: We cannot connect to Steam, steam probably isn't running\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    StandIn standin;
    standin.set_init_result(c.result);
    Steam steam;
    std::string err =
        initialise_and_capture_stderr([] { return initialise(kStandinLibrary); }, steam);
    EXPECT_EQ(err, c.line);
    EXPECT_EQ(steam.client, nullptr);
    EXPECT_FALSE(steam_achievement(steam, "FIRST_BLOOD"));
    // The ids are set before the library runs; nothing follows a failed init, not even Shutdown.
    EXPECT_EQ(standin.calls(), Calls{init_call()});
  }
}

TEST(SteamInitialise, MissingOrBrokenLibraryIsAnInitialisationFailure) {
  const std::string folder = ::testing::TempDir() + "/steam-broken";
  std::filesystem::create_directories(folder);
  // The temporary stream closes at the end of the statement, so the text is written out before the
  // library is loaded.
  std::ofstream(folder + "/libsteam_api.so") << "not a shared library";

  struct Case {
    std::function<Steam()> start;
    std::string line_start;
  };
  // Three kinds of failure: no file, a file that loads but lacks a function, and a file that does
  // not load. The last message goes on after its colon with a reason the test leaves open, hence
  // the comparison of the beginning only.
  const Case cases[] = {
      {[] { return initialise("/nonexistent/libsteam_api.so"); },
       "steam unavailable: libsteam_api.so not found beside the launcher\n"},
      {[] { return initialise(kPartialStandinLibrary); },
       "steam unavailable: missing function SteamAPI_InitFlat\n"},
      {[folder] { return initialise(folder + "/libsteam_api.so"); },
       "steam unavailable: libsteam_api.so could not be loaded: "},
  };
  // Opened before the cases so that its log starts empty; initialise() loads the same file, and a
  // call into it would show up here.
  StandIn partial(kPartialStandinLibrary);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line_start);
    Steam steam;
    std::string err = initialise_and_capture_stderr(c.start, steam);
    EXPECT_EQ(err.substr(0, c.line_start.size()), c.line_start);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    EXPECT_EQ(steam.client, nullptr);
    EXPECT_FALSE(steam_achievement(steam, "FIRST_BLOOD"));
  }
  // A library with a function missing is never called.
  EXPECT_EQ(partial.calls(), Calls{});
}

TEST(SteamInitialise, LooksForTheLibraryBesideTheRunningProgram) {
#ifdef _WIN32
  wchar_t program[MAX_PATH] = L"";
  ASSERT_NE(GetModuleFileNameW(nullptr, program, MAX_PATH), 0u);
  EXPECT_EQ(library_beside_launcher(),
            std::filesystem::path(program).parent_path() / "steam_api64.dll");
#else
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(library_beside_launcher(), program.parent_path() / "libsteam_api.so");
#endif
}

TEST(SteamInitialise, ConnectsWithManualDispatchAndShutsDownWithTheLastHolder) {
  StandIn standin;
  {
    Connection connection = connect(kStandinLibrary);
    ASSERT_NE(connection.client, nullptr);
    EXPECT_EQ(connection.failure, "");
    EXPECT_EQ(standin.calls(), (Calls{init_call(), "ManualDispatch_Init"}));
    // A second holder of the client: resetting connection.client must not shut down yet, and
    // Shutdown is logged only when state leaves the scope.
    Steam state{connection.client};
    connection.client.reset();
    EXPECT_EQ(standin.calls().back(), "ManualDispatch_Init");
  }
  EXPECT_EQ(standin.calls(), (Calls{init_call(), "ManualDispatch_Init", "Shutdown"}));
}

// Whole-launcher tests script the stand-in through its environment; check that it listens.
TEST(SteamStandIn, TakesItsScriptFromTheEnvironmentAtInit) {
  StandIn standin;
  const std::string log = ::testing::TempDir() + "/steam-standin.log";
  std::filesystem::remove(log);
  setenv("STEAM_STANDIN_UNLOCKED", "FIRST_BLOOD,DAY_ONE", 1);
  setenv("STEAM_STANDIN_LOG", log.c_str(), 1);
  setenv("STEAM_STANDIN_INIT_RESULT", "3", 1);
  // Two inits in one process, with 3 and then 0, show that the environment is read at each init
  // and not just once.
  Connection refused = connect(kStandinLibrary);
  setenv("STEAM_STANDIN_INIT_RESULT", "0", 1);
  Connection connection = connect(kStandinLibrary);
  // Unset before the first assertion, as a failed ASSERT returns at once and would leave the
  // script to later tests.
  unsetenv("STEAM_STANDIN_UNLOCKED");
  unsetenv("STEAM_STANDIN_LOG");
  unsetenv("STEAM_STANDIN_INIT_RESULT");

  EXPECT_EQ(refused.failure, "Steam client appears to be out of date");
  ASSERT_NE(connection.client, nullptr);
  EXPECT_FALSE(steam_achievement(Steam{connection.client}, "DAY_ONE"));
  EXPECT_TRUE(standin.is_unlocked("FIRST_BLOOD"));
  std::ifstream file(log);
  std::string first;
  std::getline(file, first);
  EXPECT_EQ(first, init_call());
}

TEST(AchievementWhitelist, HoldsTheSeventySixNamesOnceWithoutTheCompletion) {
  std::set<std::string_view> unique(kAchievementWhitelist.begin(), kAchievementWhitelist.end());
  EXPECT_EQ(unique.size(), 76u);
  EXPECT_EQ(unique.count(kCompletionAchievement), 0u);
  EXPECT_EQ(kAchievementWhitelist.front(), "WELCOME_TO_CINDERHOLD");
  EXPECT_EQ(kAchievementWhitelist[9], "HERC_HUNTER");
  EXPECT_EQ(kAchievementWhitelist.back(), "DAY_ONE");
  for (std::string_view name : kAchievementWhitelist) {
    // Holds only if a view's characters are followed directly by a null and contain none, so
    // data() can serve as a C string.
    EXPECT_EQ(std::strlen(name.data()), name.size()) << name;
  }
}

class Unlock : public ::testing::Test {
 protected:
  void SetUp() override {
    connection_ = connect(kStandinLibrary);
    ASSERT_NE(connection_.client, nullptr);
    baseline_ = standin_.calls().size();
  }

  bool unlock(std::string_view name) { return steam_achievement(Steam{connection_.client}, name); }

  void unlock_all_except(const std::set<std::string>& locked) {
    for (std::string_view name : kAchievementWhitelist) {
      if (locked.count(std::string(name)) == 0) standin_.set_unlocked(std::string(name));
    }
  }

  Calls new_calls() {
    Calls all = standin_.calls();
    return Calls(all.begin() + static_cast<std::ptrdiff_t>(baseline_), all.end());
  }

  StandIn standin_;
  Connection connection_;
  std::size_t baseline_ = 0;
};

TEST_F(Unlock, NamesOutsideTheWhitelistNeverReachSteam) {
  unlock_all_except({"HERC_HUNTER"});
  // FIRST_BLOOD is already unlocked here and would answer false anyway, so the empty log is what
  // proves that near misses are refused before any read. The 12-character view holds the 11
  // characters of the name plus a null: equal as a C string, but not as a view.
  const std::string_view names[] = {"NOTHING_LEFT_TO_PROVE",
                                    "first_blood",
                                    "FIRST_BLOOD ",
                                    " FIRST_BLOOD",
                                    "FIRST_BLOO",
                                    std::string_view("FIRST_BLOOD\0", 12),
                                    "",
                                    "NOT_AN_ACHIEVEMENT"};
  for (std::string_view name : names) {
    EXPECT_FALSE(unlock(name)) << name;
  }
  EXPECT_EQ(new_calls(), Calls{});
  EXPECT_FALSE(standin_.is_unlocked("NOTHING_LEFT_TO_PROVE"));
}

TEST_F(Unlock, UnlocksOnceAndStopsTheCompletionCheckAtTheFirstLockedEntry) {
  standin_.set_unlocked("WELCOME_TO_CINDERHOLD");  // CLEANUP_CREW, third, is still locked

  EXPECT_TRUE(unlock("FIRST_BLOOD"));
  // After the set, the completion check walks the whitelist from the front: the first two entries
  // are unlocked, the third is not, so it ends there and the store follows.
  EXPECT_EQ(new_calls(),
            join({read("FIRST_BLOOD"), set("FIRST_BLOOD"), read("WELCOME_TO_CINDERHOLD"),
                  read("FIRST_BLOOD"), read("CLEANUP_CREW"), store()}));
  EXPECT_TRUE(standin_.is_unlocked("FIRST_BLOOD"));

  baseline_ = standin_.calls().size();
  EXPECT_FALSE(unlock("FIRST_BLOOD"));
  EXPECT_EQ(new_calls(), read("FIRST_BLOOD"));
}

TEST_F(Unlock, FailedReadOrSetAnswersFalseAndStoresNothing) {
  struct Case {
    std::function<void(StandIn&)> script;
    Calls calls;
  };
  const Case cases[] = {
      {[](StandIn& s) { s.set_unlocked("DAY_ONE"); }, read("DAY_ONE")},
      {[](StandIn& s) { s.fail_read("DAY_ONE"); }, read("DAY_ONE")},
      {[](StandIn& s) { s.fail_set("DAY_ONE"); }, join({read("DAY_ONE"), set("DAY_ONE")})},
  };
  // The new StandIn resets the store and log that connection_ also uses, without ending the
  // connection. The old baseline_ no longer fits the log and has to be taken again after the
  // script.
  for (const Case& c : cases) {
    StandIn standin;  // a fresh store for each case
    c.script(standin);
    baseline_ = standin.calls().size();
    EXPECT_FALSE(unlock("DAY_ONE"));
    Calls all = standin.calls();
    EXPECT_EQ(Calls(all.begin() + static_cast<std::ptrdiff_t>(baseline_), all.end()), c.calls);
  }
}

TEST_F(Unlock, TheLastOfTheWhitelistUnlocksTheCompletionInTheSameStore) {
  unlock_all_except({"HERC_HUNTER"});

  EXPECT_TRUE(unlock("HERC_HUNTER"));
  Calls expected = join({read("HERC_HUNTER"), set("HERC_HUNTER")});
  for (std::string_view name : kAchievementWhitelist) {
    expected = join({expected, read(std::string(name))});
  }
  expected = join({expected, read("NOTHING_LEFT_TO_PROVE"), set("NOTHING_LEFT_TO_PROVE"), store()});
  EXPECT_EQ(new_calls(), expected);
  // 2 steps for HERC_HUNTER, 76 whitelist reads and 3 for the completion's read, set and store
  // make 81, each with two entries: 162 in all.
  EXPECT_EQ(expected.size(), 2u * 81u);
  EXPECT_TRUE(standin_.is_unlocked("NOTHING_LEFT_TO_PROVE"));
}

TEST_F(Unlock, CompletionIsLeftAloneWhenItCannotOrNeedNotBeSet) {
  struct Case {
    const char* what;
    std::function<void(StandIn&)> script;
    bool reads_completion;
  };
  const Case cases[] = {
      {"completion already unlocked", [](StandIn& s) { s.set_unlocked("NOTHING_LEFT_TO_PROVE"); },
       true},
      {"completion read fails", [](StandIn& s) { s.fail_read("NOTHING_LEFT_TO_PROVE"); }, true},
      // The check stops at the failed read: OVERKILL is read, NEW_RECRUIT after it is not.
      {"a whitelist read fails", [](StandIn& s) { s.fail_read("OVERKILL"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StandIn standin;  // a fresh store for each case
    // This goes through standin_, yet reaches the same store as the local standin; it must come
    // after that one's constructor, which resets the store.
    unlock_all_except({"DAY_ONE"});
    c.script(standin);
    baseline_ = standin.calls().size();

    EXPECT_TRUE(unlock("DAY_ONE"));
    Calls calls = new_calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(Calls(calls.end() - 2, calls.end()), store());
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "StoreStats"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "SetAchievement NOTHING_LEFT_TO_PROVE"), 0);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "GetAchievement NOTHING_LEFT_TO_PROVE"),
              c.reads_completion ? 1 : 0);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "GetAchievement NEW_RECRUIT"),
              c.reads_completion ? 1 : 0);
  }
}

std::vector<std::uint8_t> call_completed(CallHandle call, std::int32_t expected_id,
                                         std::uint32_t size) {
  CallCompleted completed{call, expected_id, size};
  std::vector<std::uint8_t> bytes(sizeof completed);
  std::memcpy(bytes.data(), &completed, sizeof completed);
  return bytes;
}

TEST(CallbackPump, OneRoundDrainsAndReleasesEveryMessage) {
  StandIn standin;
  Connection connection = connect(kStandinLibrary);
  ASSERT_NE(connection.client, nullptr);
  standin.queue_callback(304, {1, 2, 3});
  standin.queue_callback(703, call_completed(42, 1101, 24));
  standin.queue_callback(703, {9, 9, 9, 9});  // too short to name a call
  standin.queue_callback(703, call_completed(43, 1102, 0));
  std::size_t baseline = standin.calls().size();

  pump_callbacks(connection.client->api());
  // The second round finds the queue empty: three entries, ending in none at once, show that
  // nothing was left or handed out twice.
  pump_callbacks(connection.client->api());

  Calls all = standin.calls();
  // A 304 is only released; a 703 has its result fetched first. For call_completed(42, 1101, 24)
  // the log shows pipe 1, call 42, size 24 and id 1101. The short 703 skips the fetch, while a
  // size of 0 does not. Each message is released before the next is taken.
  EXPECT_EQ(
      Calls(all.begin() + static_cast<std::ptrdiff_t>(baseline), all.end()),
      (Calls{"GetHSteamPipe", "ManualDispatch_RunFrame 1",
             "ManualDispatch_GetNextCallback 1 -> 304", "ManualDispatch_FreeLastCallback 1",
             "ManualDispatch_GetNextCallback 1 -> 703",
             "ManualDispatch_GetAPICallResult 1 42 24 1101", "ManualDispatch_FreeLastCallback 1",
             "ManualDispatch_GetNextCallback 1 -> 703", "ManualDispatch_FreeLastCallback 1",
             "ManualDispatch_GetNextCallback 1 -> 703",
             "ManualDispatch_GetAPICallResult 1 43 0 1102", "ManualDispatch_FreeLastCallback 1",
             "ManualDispatch_GetNextCallback 1 -> none", "GetHSteamPipe",
             "ManualDispatch_RunFrame 1", "ManualDispatch_GetNextCallback 1 -> none"}));
}

}  // namespace
}  // namespace cinderhold::steam
