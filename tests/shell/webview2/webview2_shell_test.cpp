// The WebView2 shell against the stand-in engine (a WebView2Loader.dll of our own that records
// every call and lets the test raise the engine's events), with the launcher's real command
// surface, embedded pages, navigation policy and the Steam stand-in behind it.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <future>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "commands/commands.h"
#include "config/config.h"
#include "content/content.h"
#include "os/children.h"
#include "os/windows_text.h"
#include "screens/screens.h"
#include "shell/app.h"
#include "shell/webview2/engine_recovery.h"
#include "shell/webview2/internal_origin.h"
#include "shell/webview2/shell.h"
#include "shell/webview2/ui_thread.h"
#include "standin_control.h"
#include "standin_engine/control.h"
#include "steam/steam.h"
#include "url/url.h"

namespace cinderhold::shell::webview2 {
namespace {

using namespace std::chrono_literals;
using standin::Control;
using standin::DownloadAnswer;
using standin::PermissionAnswer;
using standin::ViewInfo;
using Json = nlohmann::json;

const std::string kGame(config::kGameAddress);
const std::string kWebsite(config::kWebsiteRoot);
const std::string kPayment = "https://" + std::string(config::kPaymentHost);
const std::string kKey = "0123456789abcdef0123456789abcdef";

Control& standin_engine() {
  static Control* control = [] {
    HMODULE module =
        LoadLibraryExA(WEBVIEW2_STANDIN_LIBRARY, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) throw std::runtime_error("cannot load the stand-in engine");
    auto control = reinterpret_cast<standin::ControlFn>(
        reinterpret_cast<void*>(GetProcAddress(module, standin::kControlExport)));
    if (control == nullptr) throw std::runtime_error("the stand-in engine has no control");
    return control();
  }();
  return *control;
}

CreateEnvironmentWithOptionsFn standin_create_environment() {
  HMODULE module = GetModuleHandleA(WEBVIEW2_STANDIN_LIBRARY);
  return reinterpret_cast<CreateEnvironmentWithOptionsFn>(
      reinterpret_cast<void*>(GetProcAddress(module, kCreateEnvironmentWithOptionsName)));
}

// The page's bridge call as the page script posts it: a string holding the call's JSON.
std::string bridge_message(std::uint64_t id, const std::string& command, const Json& args,
                           const std::string& key = kKey) {
  Json call = {{"key", key}, {"id", id}, {"command", command}};
  if (!args.is_null()) call["args"] = args.dump();
  return Json(call.dump()).dump();
}

// The test process's environment now, as NAME=value entries.
os::Environment process_environment() {
  os::Environment entries;
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* entry = block; entry != nullptr && *entry != L'\0';
       entry += std::wcslen(entry) + 1) {
    entries.push_back(os::utf8_from_utf16(entry));
  }
  FreeEnvironmentStringsW(block);
  return entries;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

class WebView2ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    engine_ = &standin_engine();
    engine_->reset();
    steam_.emplace();  // a fresh achievement store
    auto states = std::make_shared<base::StateRegistry>();
    states->manage(std::make_shared<steam::Steam>(steam::initialise(STEAM_STANDIN_LIBRARY)));
    states_ = states;

    ShellOptions options;
    options.app_identifier = config::kAppIdentifier;
    options.product_name = config::kProductName;
    options.on_command = commands::handle_command;
    // The real pages, and one path that the server does not know.
    options.content = [](std::string_view path) -> std::optional<ContentResponse> {
      if (path == "/absent") return std::nullopt;
      return content::serve(path);
    };
    auto ui = UiThread::create();
    ASSERT_TRUE(ui) << ui.message();
    EngineSetup engine;
    engine.create_environment = standin_create_environment();
    ASSERT_NE(engine.create_environment, nullptr);
    engine.user_data_folder = L"C:\\users\\test\\cinderhold-data";
    engine.on_environment_failed = [this](HRESULT result, bool ever_made) {
      environment_failures_.push_back({result, ever_made, engine_->handlers_running()});
    };
    // Each test's environment shows whether the shell named the default background itself; the
    // processes the shell starts get this one, as the launcher's get the one it started with.
    SetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", nullptr);
    options.start_environment = process_environment();
    shell_ = std::make_shared<WebView2Shell>(std::move(options), nullptr, kKey, "cinderhold.exe",
                                             std::move(ui).value(), std::move(engine));
    shell_->start(states_);
    app_.emplace(shell_, states_);
  }

  void TearDown() override {
    // Every string the engine handed out was freed, and none it lent.
    EXPECT_EQ(engine_->string_faults(), std::vector<std::string>{});
    app_.reset();
    shell_.reset();
    engine_->reset();
  }

  // Runs the loop's tasks and the engine's work until neither has anything left.
  void settle() {
    for (int round = 0; round < 4; ++round) {
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
      ASSERT_TRUE(engine_->pump_until_idle(10000));
    }
  }

  // Opens "splash" on the local start page and "game" hidden on the game address, as the
  // launcher does, and lets the engine load both.
  void open_both(screens::GamePageHooks hooks = {}) {
    base::Status splash = screens::open_splash_window(*app_);
    ASSERT_TRUE(splash) << splash.message();
    settle();
    auto game = url::parse(kGame);
    ASSERT_TRUE(game);
    base::Status created = screens::create_game_window(*app_, *game, std::move(hooks));
    ASSERT_TRUE(created) << created.message();
    settle();
    ASSERT_EQ(engine_->views().size(), 2u);
  }

  ViewInfo view(int id) { return engine_->views().at(static_cast<std::size_t>(id)); }

  // A window of the shell's own on `start` (a page of the embedded content when `local`), made
  // whole: create_window returns on the loop thread once the view is there or has failed.
  base::Status open_window(const std::string& label, const std::string& start, bool local = false,
                           Rgba background = {}) {
    WindowSettings settings;
    settings.label = label;
    settings.title = label;
    settings.start_address = start;
    settings.local_start = local;
    settings.background = background;
    settings.engine_arguments = config::kBrowserArguments;
    base::Status created = shell_->create_window(std::move(settings));
    settle();
    return created;
  }

  std::vector<std::string> calls_containing(std::string_view text) {
    std::vector<std::string> found;
    for (const std::string& call : engine_->calls()) {
      if (call.find(text) != std::string::npos) found.push_back(call);
    }
    return found;
  }

  // The messages posted to a view since `from`, each parsed.
  std::vector<Json> answers(int id, std::size_t from = 0) {
    std::vector<Json> parsed;
    const auto posted = view(id).posted_messages;
    for (std::size_t i = from; i < posted.size(); ++i) parsed.push_back(Json::parse(posted[i]));
    return parsed;
  }

  // What the shell's on_environment_failed hook heard: the failure and whether an environment had
  // been made before, and how many of the engine's handlers were running then.
  struct EnvironmentFailure {
    HRESULT result;
    bool ever_made;
    int handlers_running;
    bool operator==(const EnvironmentFailure&) const = default;
  };
  std::vector<EnvironmentFailure> environment_failures_;

  Control* engine_ = nullptr;
  std::optional<steam::testing::StandIn> steam_;
  std::shared_ptr<const base::StateRegistry> states_;
  std::shared_ptr<WebView2Shell> shell_;
  std::optional<App> app_;
};

constexpr int kSplash = 0;
constexpr int kGameView = 1;

TEST_F(WebView2ShellTest, ViewIsSetUpBeforeItsFirstNavigation) {
  screens::GamePageHooks hooks;
  hooks.on_load_failed = [](App&, const LoadFailure&) {};
  ASSERT_NO_FATAL_FAILURE(open_both(std::move(hooks)));
  const std::vector<std::string> calls = engine_->calls();
  // One environment for both windows, with the launcher's engine arguments and its data folder.
  const auto environments = calls_containing("CreateCoreWebView2EnvironmentWithOptions");
  ASSERT_EQ(environments.size(), 1u) << ::testing::PrintToString(calls);
  EXPECT_NE(environments[0].find(std::string(config::kBrowserArguments)), std::string::npos)
      << environments[0];
  EXPECT_NE(environments[0].find("cinderhold-data"), std::string::npos) << environments[0];
  // The engine paints new views in the windows' black from the start, not white: the runtime
  // takes the colour with the controller options, and the process's environment stays as it was.
  EXPECT_NE(environments[0].find("default_background=unset)"), std::string::npos)
      << environments[0];
  EXPECT_EQ(calls_containing("CreateCoreWebView2ControllerWithOptions(").size(), 2u);

  for (int id : {kSplash, kGameView}) {
    const ViewInfo info = view(id);
    SCOPED_TRACE(info.source);
    EXPECT_EQ(std::vector<int>(info.initial_background, info.initial_background + 4),
              (std::vector<int>{255, 0, 0, 0}));
    EXPECT_EQ(std::vector<int>(info.background, info.background + 4),
              (std::vector<int>{255, 0, 0, 0}));
    EXPECT_TRUE(info.settings.at("IsWebMessageEnabled"));
    EXPECT_FALSE(info.settings.at("AreHostObjectsAllowed"));
    EXPECT_FALSE(info.settings.at("IsStatusBarEnabled"));
    EXPECT_FALSE(info.settings.at("IsZoomControlEnabled"));
    // No pinch zoom or swipe through the history, in every build.
    EXPECT_FALSE(info.settings.at("IsPinchZoomEnabled"));
    EXPECT_FALSE(info.settings.at("IsSwipeNavigationEnabled"));
    // Every document's requests, frames of other origins included.
    EXPECT_EQ(info.filters,
              std::vector<std::string>{"https://cinderhold.invalid/* 0 kinds=4294967295"});
    ASSERT_EQ(info.document_scripts.size(), 2u);
    EXPECT_NE(info.document_scripts[0].find("const invokeKey = \"" + kKey + "\";"),
              std::string::npos);
    EXPECT_NE(info.document_scripts[0].find("window !== window.top"), std::string::npos);
  }
  EXPECT_EQ(view(kSplash).source, "https://cinderhold.invalid/index.html");
  EXPECT_EQ(view(kGameView).source, url::parse(kGame)->href());
  // Only the game window keeps its page when a load fails.
  EXPECT_FALSE(view(kGameView).settings.at("IsBuiltInErrorPageEnabled"));
  EXPECT_EQ(view(kSplash).settings.count("IsBuiltInErrorPageEnabled"), 0u);

  // For each view: the colour and both scripts come before the first navigation.
  for (int id : {kSplash, kGameView}) {
    const std::string tag = "[" + std::to_string(id) + "].";
    auto position = [&](std::string_view what) {
      auto found = std::find_if(calls.begin(), calls.end(), [&](const std::string& call) {
        return call.find(tag) != std::string::npos && call.find(what) != std::string::npos;
      });
      return found - calls.begin();
    };
    const auto navigate = position("Navigate(");
    ASSERT_LT(navigate, static_cast<long>(calls.size()));
    EXPECT_LT(position("put_DefaultBackgroundColor"), navigate);
    EXPECT_LT(position("AddScriptToExecuteOnDocumentCreated"), navigate);
    EXPECT_LT(position("add_NavigationStarting"), navigate);
    EXPECT_LT(position("put_IsPinchZoomEnabled"), navigate);
    EXPECT_LT(position("put_IsSwipeNavigationEnabled"), navigate);
  }
}

TEST_F(WebView2ShellTest, InternalOriginAnswersPagesWithTheirTypeAndPolicy) {
  ASSERT_NO_FATAL_FAILURE(open_both());
  auto header = [](const standin::WebResourceAnswer& answer, std::string_view name) {
    for (const auto& [key, value] : answer.headers) {
      if (key == name) return std::optional<std::string>(value);
    }
    return std::optional<std::string>();
  };

  auto page = engine_->fire_web_resource_requested(
      kSplash, "https://cinderhold.invalid/status.html?state=update", "GET");
  ASSERT_TRUE(page.answered);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(header(page, "Content-Type"), "text/html");
  auto policy = header(page, "Content-Security-Policy");
  ASSERT_TRUE(policy);
  EXPECT_NE(policy->find("connect-src 'none'"), std::string::npos) << *policy;
  std::string script_src = policy->substr(policy->find("script-src"));
  script_src = script_src.substr(0, script_src.find(';'));
  EXPECT_EQ(std::count(script_src.begin(), script_src.end(), '\''), 2 + 2 * 2) << *policy;
  EXPECT_NE(page.body.find("<html"), std::string::npos);

  auto script =
      engine_->fire_web_resource_requested(kSplash, "https://cinderhold.invalid/splash.js", "GET");
  EXPECT_EQ(script.status, 200);
  EXPECT_EQ(header(script, "Content-Type"), "text/javascript");
  EXPECT_FALSE(header(script, "Content-Security-Policy"));

  auto logo = engine_->fire_web_resource_requested(
      kGameView, "https://cinderhold.invalid/assets/kestrel.png", "GET");
  EXPECT_EQ(logo.status, 200);
  EXPECT_EQ(header(logo, "Content-Type"), "image/png");
  EXPECT_EQ(logo.body.substr(1, 3), "PNG");

  auto absent =
      engine_->fire_web_resource_requested(kSplash, "https://cinderhold.invalid/absent", "GET");
  EXPECT_TRUE(absent.answered);
  EXPECT_EQ(absent.status, 404);
  EXPECT_TRUE(absent.body.empty());

  // Another origin is not the shell's to answer, also one that merely starts like it.
  for (const std::string& other :
       {kGame + "/", std::string("https://cinderhold.invalid.example/index.html"),
        std::string("https://cinderhold.invalid:8443/index.html")}) {
    EXPECT_FALSE(engine_->fire_web_resource_requested(kSplash, other, "GET").answered) << other;
  }
}

TEST_F(WebView2ShellTest, AchievementFromTheGameOriginReachesSteamAndAnswersThePage) {
  ASSERT_NO_FATAL_FAILURE(open_both());
  const std::size_t before = view(kGameView).posted_messages.size();
  engine_->fire_web_message(kGameView, kGame + "/play?level=2#top",
                            bridge_message(7, "steam_achievement", {{"name", "FIRST_BLOOD"}}));
  settle();
  EXPECT_TRUE(steam_->is_unlocked("FIRST_BLOOD"));
  EXPECT_EQ(answers(kGameView, before), (std::vector<Json>{{{"id", 7}, {"result", "true"}}}));

  // Once more: nothing new to unlock.
  engine_->fire_web_message(kGameView, kGame + "/",
                            bridge_message(8, "steam_achievement", {{"name", "FIRST_BLOOD"}}));
  settle();
  EXPECT_EQ(answers(kGameView, before).back(), (Json{{"id", 8}, {"result", "false"}}));
}

TEST_F(WebView2ShellTest, CallsAreJudgedByTheSourceOfTheirMessage) {
  ASSERT_NO_FATAL_FAILURE(open_both());
  const std::string acl = "Command steam_achievement not allowed by ACL";
  struct Case {
    int view;
    std::string source;  // the document the view shows when its page calls
    std::string command;
    Json args;
    Json answer;
  };
  const std::vector<Case> cases = {
      // The local pages are local callers, in the splash window only.
      {kSplash,
       "https://cinderhold.invalid/index.html",
       "app_version",
       nullptr,
       {{"result", "\"1.0.11\""}}},
      {kSplash,
       "https://cinderhold.invalid/status.html?state=update",
       "steam_achievement",
       {{"name", "CLEANUP_CREW"}},
       {{"error", acl}}},
      {kGameView,
       kGame + "/",
       "app_version",
       nullptr,
       {{"error", "Command app_version not allowed by ACL"}}},
      // Documents of other origins: in the game window a page the policy lets in (data:), in
      // the splash window, which has no navigation policy, the payment host and the internal
      // host on another port.
      {kGameView,
       "data:text/html,<p>elsewhere</p>",
       "steam_achievement",
       {{"name", "CLEANUP_CREW"}},
       {{"error", acl}}},
      {kSplash,
       "https://cinderhold.invalid:444/index.html",
       "app_version",
       nullptr,
       {{"error", "Command app_version not allowed by ACL"}}},
      {kSplash,
       kPayment + "/checkout",
       "steam_achievement",
       {{"name", "CLEANUP_CREW"}},
       {{"error", acl}}},
  };
  std::uint64_t id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source + " " + c.command);
    if (view(c.view).source != c.source) {
      ASSERT_TRUE(shell_->run_script(c.view == kSplash ? "splash" : "game",
                                     "location.replace(" + Json(c.source).dump() + ")"));
      settle();
      ASSERT_EQ(view(c.view).source, c.source);
    }
    const std::size_t before = view(c.view).posted_messages.size();
    engine_->fire_web_message(c.view, c.source, bridge_message(++id, c.command, c.args));
    settle();
    Json expected = c.answer;
    expected["id"] = id;
    EXPECT_EQ(answers(c.view, before), std::vector<Json>{expected});
  }
  EXPECT_FALSE(steam_->is_unlocked("CLEANUP_CREW"));

  // An answer is never given to a document of another origin than the caller's.
  const std::size_t posted = view(kGameView).posted_messages.size();
  engine_->fire_web_message(kGameView, kGame + "/old-page",
                            bridge_message(1, "app_version", nullptr));
  settle();
  EXPECT_EQ(view(kGameView).posted_messages.size(), posted);

  // A wrong key, a message that is no string, and a call without an id get no answer at all.
  ASSERT_TRUE(shell_->run_script("game", "location.replace(" + Json(kGame + "/").dump() + ")"));
  settle();
  const std::size_t silent = view(kGameView).posted_messages.size();
  engine_->fire_web_message(
      kGameView, kGame + "/",
      bridge_message(1, "steam_achievement", {{"name", "CLEANUP_CREW"}}, "wrong-key"));
  engine_->fire_web_message(kGameView, kGame + "/",
                            R"({"key":"x","id":2,"command":"app_version"})");
  engine_->fire_web_message(
      kGameView, kGame + "/",
      Json(Json{{"key", kKey}, {"command", "steam_achievement"}}.dump()).dump());
  settle();
  EXPECT_EQ(view(kGameView).posted_messages.size(), silent);
  EXPECT_FALSE(steam_->is_unlocked("CLEANUP_CREW"));
}

// What reached the recording xdg-open, once every one of `addresses` has arrived (or the time is
// up). Each address is handed over by a browser process of its own: they arrive in any order.
std::string opened_addresses(std::initializer_list<std::string> addresses) {
  const char* log = std::getenv("CINDERHOLD_XDG_OPEN_LOG");
  if (log == nullptr) return {};
  const std::filesystem::path recorded = std::filesystem::path(L"Z:") / log;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  auto all_arrived = [&addresses](const std::string& text) {
    return std::all_of(addresses.begin(), addresses.end(), [&text](const std::string& address) {
      return text.find(address + "\n") != std::string::npos;
    });
  };
  std::string text = read_text(recorded);
  while (std::chrono::steady_clock::now() < deadline && !all_arrived(text)) {
    std::this_thread::sleep_for(50ms);
    text = read_text(recorded);
  }
  return text;
}

TEST_F(WebView2ShellTest, GameWindowNavigationsAreDecidedBeforeTheirRequest) {
  const char* log = std::getenv("CINDERHOLD_XDG_OPEN_LOG");
  if (log == nullptr) GTEST_SKIP() << "no recording xdg-open";
  std::error_code ignored;
  std::filesystem::remove(std::filesystem::path(L"Z:") / log, ignored);
  ASSERT_NO_FATAL_FAILURE(open_both());
  const std::string website = kWebsite + "/news?from=game";
  const std::string payment = kWebsite + "/play/payment-gold";
  const std::string in_window = kGame + "/level/3";

  // A payment page goes nowhere; the website is handed to the system's browser; both leave the
  // game page where it is. The game's own origin loads.
  EXPECT_TRUE(engine_->fire_navigation_starting(kGameView, payment, true, false));
  EXPECT_TRUE(engine_->fire_navigation_starting(kGameView, kPayment + "/", false, true));
  EXPECT_TRUE(engine_->fire_navigation_starting(kGameView, website, true, false));
  EXPECT_FALSE(engine_->fire_navigation_starting(kGameView, in_window, true, false));
  // Frames: only what is blocked is stopped.
  EXPECT_TRUE(engine_->fire_frame_navigation_starting(kGameView, "https://www.paypal.com/pay"));
  EXPECT_FALSE(engine_->fire_frame_navigation_starting(kGameView, kWebsite + "/embed"));
  // New windows: always handled by the launcher; the website opens in the browser.
  const std::string news = kWebsite + "/news/window";
  EXPECT_TRUE(engine_->fire_new_window_requested(kGameView, kPayment + "/window", true));
  EXPECT_TRUE(engine_->fire_new_window_requested(kGameView, news, true));
  // The splash window has no hooks: its new windows are refused silently, its navigations go on.
  EXPECT_TRUE(engine_->fire_new_window_requested(kSplash, kWebsite + "/from-splash", true));
  EXPECT_FALSE(engine_->fire_navigation_starting(kSplash, kWebsite + "/anywhere", true, false));
  settle();

  const std::string opened = opened_addresses({website, news});
  EXPECT_NE(opened.find(website + "\n"), std::string::npos) << opened;
  EXPECT_NE(opened.find(news + "\n"), std::string::npos) << opened;
  for (const std::string& never : {payment, kPayment, std::string("paypal"), in_window,
                                   kWebsite + "/from-splash", kWebsite + "/anywhere"}) {
    EXPECT_EQ(opened.find(never), std::string::npos) << never << " in " << opened;
  }
  EXPECT_EQ(engine_->views().size(), 2u);
}

// Neither window has a history to move through. In the shipped build a move back (the page's
// history.back(), the mouse's back button) is refused before the hooks, in every window, and
// reports nothing: the page stays, no failure, no load. A reload after a process end still loads.
// A runtime that does not tell the navigation's kind lets the move through to the hooks.
TEST_F(WebView2ShellTest, AMoveBackThroughTheHistoryIsRefusedSilentlyInTheShippedBuild) {
#ifdef NDEBUG
  constexpr bool kShipped = true;
#else
  constexpr bool kShipped = false;
#endif
  const std::string start = url::parse(kGame)->href();
  const std::string second = kGame + "/level/2";
  const std::string intro = "https://cinderhold.invalid/index.html";
  const std::string status = "https://cinderhold.invalid/status.html";
  // Each window goes to a second page of its origin, whose page then goes back.
  const std::string pages = "on-load " + start + " once navigate " + second + "\n" +  //
                            "on-load " + second + " back\n" +                         //
                            "on-load " + intro + " once navigate " + status + "\n" +  //
                            "on-load " + status + " back\n";
  struct Runtime {
    std::string name;
    std::string scenario;
    bool refused;
  };
  const Runtime runtimes[] = {
      {"current runtime", "", kShipped},
      {"runtime without the navigation's kind",
       "runtime lacks ICoreWebView2NavigationStartingEventArgs3\n", false},
  };
  for (const Runtime& runtime : runtimes) {
    SCOPED_TRACE(runtime.name);
    std::vector<std::string> heard;
    screens::GamePageHooks hooks;
    hooks.on_page_load = [&heard](App&, const std::string& address, PageLoad stage) {
      heard.push_back((stage == PageLoad::Started ? "started " : "finished ") + address);
    };
    hooks.on_load_failed = [&heard](App&, const LoadFailure& failure) {
      heard.push_back("failed " + failure.address + ": " + failure.reason);
    };
    hooks.on_process_ended = [&heard](App&, const std::string& reason) {
      heard.push_back("process " + reason);
      return true;
    };
    ASSERT_EQ(engine_->set_scenario(runtime.scenario + pages), "");
    ::testing::internal::CaptureStderr();
    ASSERT_NO_FATAL_FAILURE(open_both(std::move(hooks)));
    const std::string reported = ::testing::internal::GetCapturedStderr();

    std::vector<std::string> expected = {"started " + start, "finished " + start,
                                         "started " + second, "finished " + second};
    if (!runtime.refused)
      expected.insert(expected.end(), {"started " + start, "finished " + start});
    EXPECT_EQ(heard, expected);
    EXPECT_EQ(reported, "");
    for (const auto& [id, first, then] :
         {std::tuple{kGameView, start, second}, std::tuple{kSplash, intro, status}}) {
      SCOPED_TRACE(first);
      const std::string tag = "[" + std::to_string(id) + "]";
      // The engine asked, with the kind, for the first page again.
      EXPECT_EQ(calls_containing("event NavigationStarting" + tag + "(\"" + first +
                                 "\", user_initiated=1, redirected=0, kind=1)")
                    .size(),
                1u);
      EXPECT_EQ(calls_containing("event NavigationStarting" + tag + " -> cancel=1").size(),
                runtime.refused ? 1u : 0u);
      EXPECT_EQ(view(id).source, runtime.refused ? then : first);
      EXPECT_EQ(view(id).document, standin::Document::kPage);
    }

    // The page's process ends: the hook's reload loads the page the view shows, and that page's
    // move back is refused again.
    heard.clear();
    const std::string shown = view(kGameView).source;
    engine_->fire_process_failed(kGameView, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
    settle();
    EXPECT_EQ(calls_containing("ICoreWebView2[1].Reload()").size(), 1u);
    EXPECT_EQ(calls_containing("event NavigationStarting[1](\"" + shown +
                               "\", user_initiated=0, redirected=0, kind=0)")
                  .size(),
              1u);
    EXPECT_EQ(heard, (std::vector<std::string>{"process exited", "started " + shown,
                                               "finished " + shown}));
    EXPECT_EQ(calls_containing("event NavigationStarting[1] -> cancel=1").size(),
              runtime.refused ? 2u : 0u);
    EXPECT_EQ(view(kGameView).source, shown);

    shell_->close("game");
    shell_->close("splash");
    settle();
    ASSERT_FALSE(shell_->has_window("game"));
    engine_->reset();
  }
}

TEST_F(WebView2ShellTest, DownloadsGoToTheBrowserAndPermissionsAreAnsweredWithoutAPrompt) {
  const char* log = std::getenv("CINDERHOLD_XDG_OPEN_LOG");
  if (log == nullptr) GTEST_SKIP() << "no recording xdg-open";
  std::error_code ignored;
  std::filesystem::remove(std::filesystem::path(L"Z:") / log, ignored);
  ASSERT_NO_FATAL_FAILURE(open_both());
#ifdef NDEBUG
  // The shipped build has no reload, print, find or history keys.
  for (int id : {kSplash, kGameView}) {
    EXPECT_FALSE(view(id).settings.at("AreBrowserAcceleratorKeysEnabled")) << id;
  }
#endif

  // Every download is cancelled with no download UI, in both windows; the game's goes to the
  // system's browser unless the policy blocks its address.
  const std::string save = kGame + "/saves/slot1.bin";
  const std::string invoice = kPayment + "/invoice.pdf";
  const std::string from_splash = kWebsite + "/from-splash.zip";
  for (const auto& [id, address] : {std::pair{kGameView, save}, std::pair{kGameView, invoice},
                                    std::pair{kSplash, from_splash}}) {
    const DownloadAnswer answer = engine_->fire_download_starting(id, address);
    EXPECT_TRUE(answer.cancelled) << address;
    EXPECT_TRUE(answer.handled) << address;
  }
  settle();
  const std::string opened = opened_addresses({save});
  EXPECT_NE(opened.find(save + "\n"), std::string::npos) << opened;
  EXPECT_EQ(opened.find(invoice), std::string::npos) << opened;
  EXPECT_EQ(opened.find(from_splash), std::string::npos) << opened;

  // Every permission request is answered, none is kept: the game's origin gets autoplay and
  // nothing else; no other origin gets anything.
  const std::string& game_origin = kGame;
  struct Case {
    int view;
    std::string uri;
    COREWEBVIEW2_PERMISSION_KIND kind;
    COREWEBVIEW2_PERMISSION_STATE state;
  };
  const Case cases[] = {
      {kGameView, game_origin, COREWEBVIEW2_PERMISSION_KIND_AUTOPLAY,
       COREWEBVIEW2_PERMISSION_STATE_ALLOW},
      {kGameView, "https://video.example", COREWEBVIEW2_PERMISSION_KIND_AUTOPLAY,
       COREWEBVIEW2_PERMISSION_STATE_DENY},
      {kGameView, game_origin, COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS,
       COREWEBVIEW2_PERMISSION_STATE_DENY},
      {kGameView, game_origin, COREWEBVIEW2_PERMISSION_KIND_CAMERA,
       COREWEBVIEW2_PERMISSION_STATE_DENY},
      {kGameView, game_origin, COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION,
       COREWEBVIEW2_PERMISSION_STATE_DENY},
      {kGameView, game_origin, COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ,
       COREWEBVIEW2_PERMISSION_STATE_DENY},
      {kGameView, game_origin, COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION,
       COREWEBVIEW2_PERMISSION_STATE_DENY},
      {kSplash, game_origin, COREWEBVIEW2_PERMISSION_KIND_AUTOPLAY,
       COREWEBVIEW2_PERMISSION_STATE_DENY},
  };
  for (const Case& test : cases) {
    const PermissionAnswer answer =
        engine_->fire_permission_requested(test.view, test.uri, test.kind, true);
    EXPECT_EQ(answer.state, test.state) << test.view << " " << test.uri << " " << test.kind;
    EXPECT_FALSE(answer.saves_in_profile) << test.view << " " << test.uri << " " << test.kind;
  }
}

TEST_F(WebView2ShellTest, PageLoadsFailuresAndProcessEndsReachTheHooks) {
  std::vector<std::string> heard;
  bool reload = true;
  screens::GamePageHooks hooks;
  hooks.on_page_load = [&heard](App&, const std::string& address, PageLoad stage) {
    heard.push_back((stage == PageLoad::Started ? "started " : "finished ") + address);
  };
  hooks.on_load_failed = [&heard](App&, const LoadFailure& failure) {
    heard.push_back("failed " + failure.address + ": " + failure.reason +
                    (failure.page_shown ? " (kept)" : " (none)"));
  };
  hooks.on_process_ended = [&heard, &reload](App&, const std::string& reason) {
    heard.push_back("process " + reason);
    return reload;
  };
  // The game host does not answer the first load.
  ASSERT_EQ(engine_->set_scenario("load-fail " + kGame + " 12\n"), "");
  ASSERT_NO_FATAL_FAILURE(open_both(std::move(hooks)));
  const std::string start = url::parse(kGame)->href();
  EXPECT_EQ(heard, (std::vector<std::string>{"started " + start,
                                             "failed " + start + ": cannot connect (none)",
                                             "finished " + start}));

  heard.clear();
  ASSERT_EQ(engine_->set_scenario(""), "");
  engine_->fire_navigation_completed(kGameView, true, 0);
  engine_->fire_navigation_completed(kGameView, false, 7);
  // The failed load took the page with it: the view shows an empty document.
  EXPECT_EQ(view(kGameView).document, standin::Document::kBlank);
  // Cancelled or replaced loads report nothing.
  engine_->fire_navigation_completed(kGameView, false, 14);
  EXPECT_EQ(heard,
            (std::vector<std::string>{"finished " + start, "failed " + start + ": timed out (none)",
                                      "finished " + start}));

  // The view shows no page of its own: when its process ends, it starts again on its start
  // address.
  heard.clear();
  auto reloads = [this] { return calls_containing("ICoreWebView2[1].Reload(").size(); };
  auto navigations = [this] { return calls_containing("ICoreWebView2[1].Navigate(").size(); };
  const std::size_t reloaded = reloads();
  const std::size_t navigated = navigations();
  engine_->fire_process_failed(kGameView, 3);  // a frame's process: the engine's own business
  engine_->fire_process_failed(kGameView, 1);  // the page's process
  settle();
  EXPECT_EQ(heard,
            (std::vector<std::string>{"process exited", "started " + start, "finished " + start}));
  EXPECT_EQ(navigations(), navigated + 1);
  EXPECT_EQ(reloads(), reloaded);
  // Now with its page shown: the page is reloaded, which loads it as any navigation.
  heard.clear();
  engine_->fire_process_failed(kGameView, 1);
  settle();
  EXPECT_EQ(heard,
            (std::vector<std::string>{"process exited", "started " + start, "finished " + start}));
  EXPECT_EQ(reloads(), reloaded + 1);
  // A hook that answers no: the page is left as the engine leaves it.
  heard.clear();
  reload = false;
  engine_->fire_process_failed(kGameView, 1);
  settle();
  EXPECT_EQ(heard, (std::vector<std::string>{"process exited"}));
  EXPECT_EQ(reloads(), reloaded + 1);
  EXPECT_EQ(navigations(), navigated + 1);

  // The browser process took every view with it: the game's is made again in a new environment
  // (and so is the splash window's, which the shell recovers itself).
  reload = true;
  heard.clear();
  engine_->fire_process_failed(kGameView, 0);
  settle();
  EXPECT_EQ(heard, (std::vector<std::string>{"process ended with the engine's browser process",
                                             "started " + start, "finished " + start}));
  EXPECT_EQ(calls_containing("CreateCoreWebView2EnvironmentWithOptions").size(), 2u);
  const std::vector<ViewInfo> views = engine_->views();
  ASSERT_EQ(views.size(), 4u);
  EXPECT_TRUE(views[kSplash].closed);
  EXPECT_TRUE(views[kGameView].closed);
  const auto remade = std::find_if(views.begin() + 2, views.end(), [&](const ViewInfo& info) {
    return info.parent == views[kGameView].parent;
  });
  ASSERT_NE(remade, views.end());
  EXPECT_EQ(remade->source, start);
  EXPECT_EQ(remade->document_scripts.size(), 2u);
  EXPECT_TRUE(shell_->has_window("game"));
}

// A stopped load, a download and an answer are no failures of the host, whatever the runtime
// tells with them: the game window's failure hook hears only of a host that did not answer (and,
// where the runtime gives the answer's status, of an error answer). A runtime before the answer's
// status (no ICoreWebView2NavigationCompletedEventArgs2) still shows that the host answered.
TEST_F(WebView2ShellTest, AStopADownloadOrAnAnswerIsNoFailureOnAnyRuntime) {
  const std::string stop = kGame + "/level/stopped";
  const std::string download = kGame + "/saves/slot1.bin";
  const std::string missing = kGame + "/level/missing";
  const std::string gone = kGame + "/level/gone";
  const std::string scenario = "load-stop " + stop + "\n" +           //
                               "load-download " + download + "\n" +   //
                               "load-answer " + missing + " 404\n" +  //
                               "load-fail " + gone + " 12\n";
  struct Load {
    std::string address;
    // What the failure hook heard, as "<http status> <page shown>"; empty: nothing.
    std::string heard;
    standin::Document document;
    bool source_kept;  // the view still has the game page's address
    bool finished;     // the page-load hook heard the load finish
  };
  struct Runtime {
    std::string name;
    std::string scenario;
    std::vector<Load> loads;
  };
  const std::vector<Runtime> runtimes = {
      {"current runtime",
       "",
       {{stop, "", standin::Document::kPage, false, true},
        {download, "", standin::Document::kPage, true, false},
        {missing, "404 shown", standin::Document::kPage, false, true},
        {gone, "0 blank", standin::Document::kBlank, false, true}}},
      {"runtime before the answer's status",
       "runtime before-http-status\n",
       {{stop, "", standin::Document::kPage, false, true},
        {download, "", standin::Document::kPage, true, false},
        {missing, "", standin::Document::kPage, false, true},
        {gone, "0 blank", standin::Document::kBlank, false, true}}},
  };
  for (const Runtime& runtime : runtimes) {
    SCOPED_TRACE(runtime.name);
    std::vector<std::string> heard;
    std::vector<std::string> finished;
    screens::GamePageHooks hooks;
    hooks.on_load_failed = [&heard](App&, const LoadFailure& failure) {
      heard.push_back(std::to_string(failure.http_status) +
                      (failure.page_shown ? " shown" : " blank"));
    };
    hooks.on_page_load = [&finished](App&, const std::string& address, PageLoad stage) {
      if (stage == PageLoad::Finished) finished.push_back(address);
    };
    ASSERT_EQ(engine_->set_scenario(runtime.scenario + scenario), "");
    ASSERT_NO_FATAL_FAILURE(open_both(std::move(hooks)));
    const std::string game_page = view(kGameView).source;
    for (const Load& load : runtime.loads) {
      SCOPED_TRACE(load.address);
      heard.clear();
      finished.clear();
      // Back on the game page first, as the player would be.
      if (view(kGameView).source != game_page ||
          view(kGameView).document != standin::Document::kPage) {
        ASSERT_TRUE(shell_->run_script("game", "location.replace(" + Json(game_page).dump() + ")"));
        settle();
        finished.clear();
      }
      ASSERT_TRUE(
          shell_->run_script("game", "location.replace(" + Json(load.address).dump() + ")"));
      settle();
      EXPECT_EQ(heard, load.heard.empty() ? std::vector<std::string>{}
                                          : std::vector<std::string>{load.heard});
      EXPECT_EQ(view(kGameView).document, load.document);
      EXPECT_EQ(view(kGameView).source, load.source_kept ? game_page : load.address);
      EXPECT_EQ(finished.size(), load.finished ? 1u : 0u);
    }
    // The download was cancelled with no download UI.
    EXPECT_EQ(calls_containing("event DownloadStarting[" + std::to_string(kGameView) +
                               "] -> cancel=1 handled=1")
                  .size(),
              1u);
    shell_->close("game");
    shell_->close("splash");
    settle();
    ASSERT_FALSE(shell_->has_window("game"));
    engine_->reset();
  }
}

// The window that shows the launcher's own pages (the splash intro, or the status page it was sent
// to) has no process hook: when the process behind its page ends, the shell loads the page again
// where it was, in the same view after its renderer ended, in a view made again after the
// engine's browser process ended, and the page's calls reach the launcher again.
struct OwnPageCase {
  std::string name;
  std::string page;  // where the launcher sent the splash window; empty: the intro
  COREWEBVIEW2_PROCESS_FAILED_KIND kind;
  friend void PrintTo(const OwnPageCase& c, std::ostream* out) { *out << c.name; }
};

class OwnPageRecoveryTest : public WebView2ShellTest,
                            public ::testing::WithParamInterface<OwnPageCase> {};

TEST_P(OwnPageRecoveryTest, ThePageIsLoadedAgainWhereItWasAndItsCallsArrive) {
  const OwnPageCase& c = GetParam();
  const std::string internal = "https://cinderhold.invalid/";
  // Every local page reports the intro's end once loaded, as the splash page does.
  ASSERT_EQ(engine_->set_scenario("on-load " + internal + " post " +
                                  bridge_message(9, "intro_finished", nullptr, "@KEY@")),
            "");
  base::Status opened = screens::open_splash_window(*app_);
  ASSERT_TRUE(opened) << opened.message();
  settle();
  std::string shown = internal + "index.html";
  if (!c.page.empty()) {
    screens::navigate_splash(*app_, c.page);
    settle();
    shown = internal + c.page;
  }
  ASSERT_EQ(view(kSplash).source, shown);
  // The launcher's answers to the page's call in view `id`: none refused.
  auto calls_answered = [this](int id) {
    int count = 0;
    for (const Json& answer : answers(id)) {
      if (answer.value("id", 0) != 9) continue;
      EXPECT_EQ(answer.dump().find("not allowed"), std::string::npos) << answer.dump();
      ++count;
    }
    return count;
  };
  const int answered = calls_answered(kSplash);
  ASSERT_GE(answered, 1);

  const std::size_t from = engine_->calls().size();
  ::testing::internal::CaptureStderr();
  engine_->fire_process_failed(kSplash, c.kind);
  settle();
  const std::string reported = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(reported.find("splash window's web process "), std::string::npos) << reported;
  EXPECT_NE(reported.find(": loading its page again"), std::string::npos) << reported;

  const bool remade = c.kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
  const int now = remade ? 1 : kSplash;
  ASSERT_EQ(engine_->views().size(), remade ? 2u : 1u);
  EXPECT_EQ(view(kSplash).closed, remade);
  // Loaded once more, on the page it showed, and nowhere else.
  std::vector<std::string> loads;
  const std::vector<std::string> calls = engine_->calls();
  const std::string starting = "event NavigationStarting[" + std::to_string(now) + "](";
  for (std::size_t i = from; i < calls.size(); ++i) {
    if (calls[i].rfind(starting, 0) == 0) loads.push_back(calls[i].substr(starting.size()));
  }
  ASSERT_EQ(loads.size(), 1u) << ::testing::PrintToString(loads);
  EXPECT_EQ(loads[0].rfind("\"" + shown + "\"", 0), 0u) << loads[0];
  EXPECT_EQ(view(now).source, shown);
  EXPECT_EQ(view(now).document, standin::Document::kPage);
  // The page that loaded again calls the launcher, and is answered.
  EXPECT_EQ(calls_answered(now), remade ? 1 : answered + 1);
  EXPECT_TRUE(shell_->has_window("splash"));
}

INSTANTIATE_TEST_SUITE_P(
    ProcessEnds, OwnPageRecoveryTest,
    ::testing::Values(OwnPageCase{"RendererUnderTheIntro", "",
                                  COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED},
                      OwnPageCase{"RendererUnderTheStatusPage", "status.html?state=maintenance",
                                  COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED},
                      OwnPageCase{"BrowserUnderTheIntro", "",
                                  COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED},
                      OwnPageCase{"BrowserUnderTheStatusPage", "status.html?state=maintenance",
                                  COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED}),
    [](const ::testing::TestParamInfo<OwnPageCase>& info) { return info.param.name; });

// The player closes a window while its view is still being made: the window has gone, as any
// closed window goes, and its creator hears no failure: not the start-up hook that opens the
// splash window on the loop, nor the launch check that makes the game window from its thread.
TEST_F(WebView2ShellTest, AWindowClosedWhileItsViewIsMadeIsNoFailure) {
  ASSERT_EQ(engine_->set_scenario("controller closed"), "");
  ::testing::internal::CaptureStderr();
  const base::Status splash = screens::open_splash_window(*app_);
  settle();
  EXPECT_TRUE(splash) << splash.message();
  EXPECT_FALSE(shell_->has_window("splash"));

  const auto game = url::parse(kGame);
  ASSERT_TRUE(game);
  std::future<base::Status> made = std::async(
      std::launch::async, [this, &game] { return screens::create_game_window(*app_, *game, {}); });
  while (made.wait_for(0s) != std::future_status::ready) settle();
  const base::Status created = made.get();
  settle();
  EXPECT_TRUE(created) << created.message();
  EXPECT_FALSE(shell_->has_window("game"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  // Both windows went while their controllers were being made; no view was ever made.
  EXPECT_EQ(calls_containing("standin: the user closes the window").size(), 2u);
  EXPECT_EQ(calls_containing("CreateCoreWebView2ControllerWithOptions(").size(), 2u);
  EXPECT_EQ(engine_->views().size(), 0u);
}

// What a failed load of the game page leaves, as the engine shows it with its own error page
// switched off: an empty document where no answer came, not the page shown before; the host's
// answer where it answered with an error status or asked for credentials. The hook hears which.
TEST_F(WebView2ShellTest, AFailedLoadTellsTheHookWhetherAPageIsStillShown) {
  std::vector<LoadFailure> heard;
  screens::GamePageHooks hooks;
  hooks.on_load_failed = [&heard](App&, const LoadFailure& failure) { heard.push_back(failure); };
  ASSERT_EQ(engine_->set_scenario("load-fail " + kGame + "/level/1 12\n" +     //
                                  "load-answer " + kGame + "/level/2 503\n" +  //
                                  "load-fail " + kGame + "/level/3 17\n"),
            "");
  ASSERT_NO_FATAL_FAILURE(open_both(std::move(hooks)));
  ASSERT_EQ(view(kGameView).document, standin::Document::kPage);

  struct Case {
    std::string address;
    standin::Document document;
    std::string reason;  // empty: not looked at
    int http_status;
    bool credentials_required;
    bool page_shown;
  };
  const std::vector<Case> cases = {
      {kGame + "/level/1", standin::Document::kBlank, "cannot connect", 0, false, false},
      {kGame + "/level/2", standin::Document::kPage, "the host answered 503", 503, false, true},
      {kGame + "/level/3", standin::Document::kPage, "", 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    heard.clear();
    // The game page follows a link of its own origin.
    ASSERT_TRUE(shell_->run_script("game", "location.replace(" + Json(c.address).dump() + ")"));
    settle();
    EXPECT_EQ(view(kGameView).document, c.document);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].address, c.address);
    if (!c.reason.empty()) {
      EXPECT_EQ(heard[0].reason, c.reason);
    }
    EXPECT_EQ(heard[0].http_status, c.http_status);
    EXPECT_EQ(heard[0].credentials_required, c.credentials_required);
    EXPECT_EQ(heard[0].page_shown, c.page_shown);
  }
}

// The engine reports an unresponsive renderer every few seconds while it lasts, and the page may
// come back with its state: a short stall neither reloads the page nor reaches the window's
// process hook. (Giving up after the limit is decided by UnresponsivePage, tested on a clock of
// its own.) A renderer that has ended is reloaded as before.
TEST_F(WebView2ShellTest, AnUnresponsivePageIsLeftAloneAndAnEndedOneReloaded) {
  std::vector<std::string> heard;
  screens::GamePageHooks hooks;
  hooks.on_process_ended = [&heard](App&, const std::string& reason) {
    heard.push_back(reason);
    return true;
  };
  ASSERT_NO_FATAL_FAILURE(open_both(std::move(hooks)));
  auto loads = [this] {
    return calls_containing("ICoreWebView2[1].Reload(").size() +
           calls_containing("ICoreWebView2[1].Navigate(").size();
  };
  const std::size_t loaded = loads();

  ::testing::internal::CaptureStderr();
  for (int report = 0; report < 3; ++report) {
    engine_->fire_process_failed(kGameView,
                                 COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
    settle();
  }
  const std::string reported = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(calls_containing("event ProcessFailed[1](kind=2)").size(), 3u);
  EXPECT_EQ(loads(), loaded);
  EXPECT_EQ(heard, std::vector<std::string>{});
  EXPECT_EQ(reported, "");
  EXPECT_FALSE(view(kGameView).closed);
  EXPECT_EQ(engine_->views().size(), 2u);

  engine_->fire_process_failed(kGameView, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
  settle();
  EXPECT_EQ(heard, std::vector<std::string>{"exited"});
  EXPECT_EQ(calls_containing("ICoreWebView2[1].Reload(").size(), 1u);
  EXPECT_EQ(loads(), loaded + 1);
}

// The internal origin answers every document of the view where the runtime lets the shell say so
// (the filter with request source kinds); an older runtime has only the plain filter, which the
// engine does not consult for frames of other origins.
TEST_F(WebView2ShellTest, TheInternalOriginIsServedToFramesWhereTheRuntimeAllows) {
  struct Case {
    std::string name;
    std::string scenario;
    std::string filter;
    bool frames_answered;
  };
  const std::vector<Case> cases = {
      {"current runtime", "", "https://cinderhold.invalid/* 0 kinds=4294967295", true},
      {"runtime before ICoreWebView2_22", "runtime before-22", "https://cinderhold.invalid/* 0",
       false},
  };
  const std::string page = "https://cinderhold.invalid/index.html";
  for (std::size_t id = 0; id < cases.size(); ++id) {
    const Case& c = cases[id];
    SCOPED_TRACE(c.name);
    ASSERT_EQ(engine_->set_scenario(c.scenario), "");
    base::Status opened = open_window("window" + std::to_string(id), "index.html", true);
    ASSERT_TRUE(opened) << opened.message();
    const ViewInfo info = view(static_cast<int>(id));
    EXPECT_EQ(info.filters, std::vector<std::string>{c.filter});
    EXPECT_EQ(info.source, page);
    EXPECT_EQ(info.document, standin::Document::kPage);
    const auto from_page = engine_->fire_web_resource_requested(static_cast<int>(id), page, "GET");
    EXPECT_TRUE(from_page.answered);
    EXPECT_EQ(from_page.status, 200);
    const auto from_frame = engine_->fire_web_resource_requested(
        static_cast<int>(id), page, "GET", standin::RequestFrom::kCrossOriginFrame);
    EXPECT_EQ(from_frame.answered, c.frames_answered);
    if (c.frames_answered) {
      EXPECT_EQ(from_frame.status, 200);
      EXPECT_EQ(from_frame.body, from_page.body);
    }
  }
}

// Every view starts in its window's colour, never white: where the runtime has the controller
// options' colour, through them, and the process's environment is left alone; on an older runtime
// through WEBVIEW2_DEFAULT_BACKGROUND_COLOR (AARRGGBB), set before the controller is asked for,
// which the engine reads then (the processes the launcher starts get the environment it started
// with: os_windows_test).
TEST_F(WebView2ShellTest, EachViewStartsInItsWindowsColour) {
  struct Case {
    std::string name;
    std::string scenario;
    bool through_options;
  };
  const std::vector<Case> cases = {
      {"current runtime", "", true},
      {"options without the colour", "runtime lacks ICoreWebView2ControllerOptions3", false},
      {"no controller options", "runtime lacks ICoreWebView2Environment10", false},
  };
  for (std::size_t id = 0; id < cases.size(); ++id) {
    const Case& c = cases[id];
    SCOPED_TRACE(c.name);
    SetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", nullptr);
    ASSERT_EQ(engine_->set_scenario(c.scenario), "");
    const std::string label = "tinted" + std::to_string(id);
    const Rgba colour{0x12, 0x34, static_cast<std::uint8_t>(0x50 + id), 0xFF};
    base::Status opened = open_window(label, kGame + "/" + label, false, colour);
    ASSERT_TRUE(opened) << opened.message();
    const ViewInfo tinted = view(static_cast<int>(id));
    const std::vector<int> expected{0xFF, 0x12, 0x34, 0x50 + static_cast<int>(id)};
    EXPECT_EQ(std::vector<int>(tinted.initial_background, tinted.initial_background + 4), expected);
    const std::string variable = "standin: view " + std::to_string(id) + " starts with background";
    const auto started = calls_containing(variable);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_NE(started[0].find(c.through_options ? "from the controller options"
                                                : "from WEBVIEW2_DEFAULT_BACKGROUND_COLOR"),
              std::string::npos)
        << started[0];
    wchar_t value[16] = L"";
    const DWORD length = GetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", value, 16);
    EXPECT_EQ(length != 0, !c.through_options);
  }
}

// While the shell makes a new environment (here for a window whose controller failed), a view
// still open in the old one is served from that one: its requests of the internal origin are
// answered all the while, by the environment it was made in.
TEST_F(WebView2ShellTest, AViewIsServedFromItsOwnEnvironmentWhileTheShellMakesAnother) {
  base::Status splash = open_window("splash", "index.html", true);
  ASSERT_TRUE(splash) << splash.message();
  ASSERT_EQ(view(0).environment, 0);
  // The game window's first controller fails; the splash page asks for its style sheet as soon
  // as the new environment is asked for, before it is made.
  const std::string sheet = "https://cinderhold.invalid/splash.css";
  ASSERT_EQ(engine_->set_scenario("controller fail 0x80004005 times 2\n"
                                  "on-environment 2 request 0 " +
                                  sheet + "\n"),
            "");
  base::Status game = open_window("game", kGame + "/");
  ASSERT_TRUE(game) << game.message();
  ASSERT_EQ(engine_->views().size(), 2u);
  EXPECT_FALSE(view(0).closed);
  EXPECT_EQ(view(1).environment, 1);

  const std::vector<std::string> calls = engine_->calls();
  auto first = [&calls](std::string_view what, std::size_t from = 0) {
    for (std::size_t at = from; at < calls.size(); ++at) {
      if (calls[at].find(what) != std::string::npos) return at;
    }
    return calls.size();
  };
  const std::size_t remade =
      first("CreateCoreWebView2EnvironmentWithOptions(", first("fails with"));
  const std::size_t asked = first("event WebResourceRequested[0](\"GET\", \"" + sheet, remade);
  const std::size_t answered =
      first("ICoreWebView2Environment[0].CreateWebResourceResponse(stream, 200", asked);
  const std::size_t heard = first("event WebResourceRequested[0] -> 200", answered);
  ASSERT_LT(heard, calls.size()) << ::testing::PrintToString(calls);
  // All of it before the new environment was there to ask for the game's controller again.
  EXPECT_LT(heard, first("ICoreWebView2Environment[1].", remade));
}

// One road of a window's creation while the engine fails: what the engine was asked, in order,
// and how the window ended.
struct CreationCase {
  std::string name;
  std::string scenario;
  // The engine's creations ("environment", "controller") and their failures, in order.
  std::vector<std::string> steps;
  // The "trying again" lines on stderr, each starting so.
  int tried_again = 0;
  std::string again;
  // Empty: the window is made. Else the start of the reason it failed with.
  std::string failure;
  // What the on_environment_failed hook heard.
  std::vector<HRESULT> environment_failed;
};

std::vector<std::string> repeated(const std::vector<std::string>& steps, int times) {
  std::vector<std::string> all;
  for (int i = 0; i < times; ++i) all.insert(all.end(), steps.begin(), steps.end());
  return all;
}

std::vector<std::string> then(std::vector<std::string> first,
                              const std::vector<std::string>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

class CreationRetryTest : public WebView2ShellTest,
                          public ::testing::WithParamInterface<CreationCase> {};

TEST_P(CreationRetryTest, TheWindowIsMadeOnceTheEngineLetsItOrFailsAfterTheLastAttempt) {
  const CreationCase& c = GetParam();
  ASSERT_EQ(engine_->set_scenario(c.scenario), "");
  ::testing::internal::CaptureStderr();
  // On the loop thread before the start-up is done, create_window returns with the outcome.
  const base::Status created = open_window("retry", kGame + "/");
  const std::string reported = ::testing::internal::GetCapturedStderr();

  std::vector<std::string> steps;
  for (const std::string& call : engine_->calls()) {
    if (call.find("CreateCoreWebView2EnvironmentWithOptions(") != std::string::npos) {
      steps.push_back("environment");
    } else if (call.find("CreateCoreWebView2Controller(") != std::string::npos ||
               call.find("CreateCoreWebView2ControllerWithOptions(") != std::string::npos) {
      steps.push_back("controller");
    } else if (call.rfind("standin: environment creation", 0) == 0) {
      steps.push_back("environment failed");
    } else if (call.rfind("standin: controller creation", 0) == 0) {
      steps.push_back("controller failed");
    }
  }
  EXPECT_EQ(steps, c.steps);

  std::vector<std::string> again;
  std::istringstream lines(reported);
  for (std::string line; std::getline(lines, line);) {
    if (line.ends_with(": trying again")) again.push_back(line);
  }
  EXPECT_EQ(static_cast<int>(again.size()), c.tried_again) << reported;
  for (const std::string& line : again) EXPECT_EQ(line.rfind(c.again, 0), 0u) << line;

  if (c.failure.empty()) {
    ASSERT_TRUE(created) << created.message();
    EXPECT_TRUE(shell_->has_window("retry"));
    ASSERT_EQ(engine_->views().size(), 1u);
    EXPECT_EQ(view(0).source, url::parse(kGame + "/")->href());
  } else {
    EXPECT_FALSE(created);
    EXPECT_EQ(created.message().rfind(c.failure, 0), 0u) << created.message();
    EXPECT_FALSE(shell_->has_window("retry"));
    EXPECT_EQ(engine_->views().size(), 0u);
  }
  // The hook heard a final failure once, after the engine's handler had returned.
  std::vector<EnvironmentFailure> expected;
  for (HRESULT result : c.environment_failed) expected.push_back({result, false, 0});
  EXPECT_EQ(environment_failures_, expected);
}

// After the engine's browser process has ended, the view is made again in a new environment; when
// that cannot be made, the hook hears that an environment had been made before (the launcher then
// fails only the window), and the window goes.
TEST_F(WebView2ShellTest, AnEnvironmentThatCannotBeMadeAgainFailsOnlyItsWindow) {
  WindowSettings settings;
  settings.label = "game";
  settings.title = "game";
  settings.start_address = kGame + "/";
  settings.engine_arguments = config::kBrowserArguments;
  settings.on_process_ended = [](App&, const std::string&) { return true; };
  base::Status created = shell_->create_window(std::move(settings));
  ASSERT_TRUE(created) << created.message();
  settle();
  EXPECT_EQ(environment_failures_, std::vector<EnvironmentFailure>{});

  // The runtime went away with the browser process (an update that removed it, say).
  ASSERT_EQ(engine_->set_scenario("environment fail 0x80070002"), "");
  engine_->fire_process_failed(0, COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
  settle();
  EXPECT_EQ(calls_containing("CreateCoreWebView2EnvironmentWithOptions(").size(), 2u);
  EXPECT_EQ(environment_failures_,
            (std::vector<EnvironmentFailure>{{HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), true, 0}}));
  EXPECT_FALSE(shell_->has_window("game"));
  EXPECT_EQ(engine_->views().size(), 1u);
  EXPECT_TRUE(view(0).closed);
}

const std::string kEngineAgain = "the web engine could not start: ";
const std::string kViewAgain = "retry window's web view could not be made: ";

INSTANTIATE_TEST_SUITE_P(
    EngineFailures, CreationRetryTest,
    ::testing::Values(
        // A copy that has just ended may still hold the data folder for a moment.
        CreationCase{.name = "DataFolderInUseTwice",
                     .scenario = "environment fail 0x800700AA times 2",
                     .steps = then(repeated({"environment", "environment failed"}, 2),
                                   {"environment", "controller"}),
                     .tried_again = 2,
                     .again = kEngineAgain,
                     .failure = "",
                     .environment_failed = {}},
        // Each new attempt at the controller starts from a new environment.
        CreationCase{.name = "ControllerFailsTwice",
                     .scenario = "controller fail 0x80004005 times 2",
                     .steps = then(repeated({"environment", "controller", "controller failed"}, 2),
                                   {"environment", "controller"}),
                     .tried_again = 2,
                     .again = kViewAgain,
                     .failure = "",
                     .environment_failed = {}},
        // The environment's runtime version has gone (an update): asking it again would never
        // help, a new environment does.
        CreationCase{.name = "EnvironmentOfARemovedVersion",
                     .scenario = "controller fail 0x80004005 in-environment 0",
                     .steps = {"environment", "controller", "controller failed", "environment",
                               "controller"},
                     .tried_again = 1,
                     .again = kViewAgain,
                     .failure = "",
                     .environment_failed = {}},
        CreationCase{.name = "ControllerFailsEveryTime",
                     .scenario = "controller fail 0x80004005",
                     .steps = repeated({"environment", "controller", "controller failed"},
                                       kCreationAttempts),
                     .tried_again = kCreationAttempts - 1,
                     .again = kViewAgain,
                     .failure = "the web view could not be made: ",
                     .environment_failed = {}},
        // Final at once: another environment holds the data folder with other options
        // (ERROR_INVALID_STATE), or the engine aborted the creation (E_ABORT).
        CreationCase{.name = "ControllerInvalidState",
                     .scenario = "controller fail 0x8007139F",
                     .steps = {"environment", "controller", "controller failed"},
                     .tried_again = 0,
                     .again = kViewAgain,
                     .failure = "the web view could not be made: ",
                     .environment_failed = {}},
        CreationCase{.name = "ControllerAborted",
                     .scenario = "controller fail 0x80004004",
                     .steps = {"environment", "controller", "controller failed"},
                     .tried_again = 0,
                     .again = kViewAgain,
                     .failure = "the web view could not be made: ",
                     .environment_failed = {}},
        CreationCase{.name = "EnvironmentFailsEveryTime",
                     .scenario = "environment fail 0x80004005",
                     .steps = repeated({"environment", "environment failed"}, kCreationAttempts),
                     .tried_again = kCreationAttempts - 1,
                     .again = kEngineAgain,
                     .failure = "the web engine could not start: ",
                     .environment_failed = {E_FAIL}},
        // A runtime that is not there will not come: no second attempt.
        CreationCase{.name = "RuntimeMissing",
                     .scenario = "environment fail 0x80070002",
                     .steps = {"environment", "environment failed"},
                     .tried_again = 0,
                     .again = kEngineAgain,
                     .failure = "the web engine could not start: ",
                     .environment_failed = {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)}}),
    [](const ::testing::TestParamInfo<CreationCase>& info) { return info.param.name; });

TEST_F(WebView2ShellTest, TheGamesFullscreenFillsItsMonitorAndLeavingItMaximisesTheWindow) {
  ASSERT_NO_FATAL_FAILURE(open_both());
  screens::reveal_game_window(*app_);
  settle();
  const HWND game = view(kGameView).parent;
  ASSERT_TRUE(IsWindowVisible(game));
  ASSERT_TRUE(IsZoomed(game));
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(game, MONITOR_DEFAULTTONEAREST), &monitor));
  auto rect = [](const RECT& area) {
    return std::vector<long>{area.left, area.top, area.right, area.bottom};
  };
  auto window_rect = [game, &rect] {
    RECT area{};
    GetWindowRect(game, &area);
    return rect(area);
  };
  auto client_rect = [game, &rect] {
    RECT area{};
    GetClientRect(game, &area);
    return rect(area);
  };
  const auto framed = GetWindowLongPtrW(game, GWL_STYLE) & WS_CAPTION;
  ASSERT_NE(framed, 0);

  engine_->fire_full_screen_element_changed(kGameView, true);
  settle();
  EXPECT_EQ(window_rect(), rect(monitor.rcMonitor));
  EXPECT_EQ(GetWindowLongPtrW(game, GWL_STYLE) & WS_CAPTION, 0);
  // No frame: the view has the whole monitor.
  EXPECT_EQ(client_rect(),
            (std::vector<long>{0, 0, monitor.rcMonitor.right - monitor.rcMonitor.left,
                               monitor.rcMonitor.bottom - monitor.rcMonitor.top}));
  EXPECT_EQ(rect(view(kGameView).bounds), client_rect());

  engine_->fire_full_screen_element_changed(kGameView, false);
  settle();
  EXPECT_TRUE(IsZoomed(game));
  EXPECT_EQ(GetWindowLongPtrW(game, GWL_STYLE) & WS_CAPTION, framed);
  EXPECT_EQ(rect(view(kGameView).bounds), client_rect());
  EXPECT_TRUE(IsWindowVisible(game));

  // A document of another origin in the view (one the navigation policy lets in) is refused: its
  // element fills the view as the engine has it, but the window keeps its frame and placement.
  const std::string elsewhere = "data:text/html,<p>elsewhere</p>";
  ASSERT_TRUE(shell_->run_script("game", "location.replace(" + Json(elsewhere).dump() + ")"));
  settle();
  ASSERT_EQ(view(kGameView).source, elsewhere);
  const auto maximised = window_rect();
  engine_->fire_full_screen_element_changed(kGameView, true);
  settle();
  EXPECT_NE(client_rect(),
            (std::vector<long>{0, 0, monitor.rcMonitor.right - monitor.rcMonitor.left,
                               monitor.rcMonitor.bottom - monitor.rcMonitor.top}));
  EXPECT_EQ(window_rect(), maximised);
  EXPECT_EQ(GetWindowLongPtrW(game, GWL_STYLE) & WS_CAPTION, framed);
  EXPECT_TRUE(IsZoomed(game));
  EXPECT_EQ(rect(view(kGameView).bounds), client_rect());
}

TEST_F(WebView2ShellTest, TheViewFollowsItsWindowsClientAreaPositionAndFocus) {
  ASSERT_NO_FATAL_FAILURE(open_both());
  // The hidden game window's view stays visible to the engine, so its page loads and runs.
  EXPECT_FALSE(IsWindowVisible(view(kGameView).parent));
  EXPECT_TRUE(view(kGameView).visible);

  const HWND splash = view(kSplash).parent;
  ASSERT_TRUE(IsWindowVisible(splash));
  auto client = [splash] {
    RECT area{};
    GetClientRect(splash, &area);
    return std::vector<long>{area.left, area.top, area.right, area.bottom};
  };
  auto bounds = [this] {
    const RECT area = view(kSplash).bounds;
    return std::vector<long>{area.left, area.top, area.right, area.bottom};
  };
  EXPECT_EQ(bounds(), client());
  ShowWindow(splash, SW_RESTORE);
  settle();
  EXPECT_EQ(bounds(), client());
  SetWindowPos(splash, nullptr, 0, 0, 1100, 700, SWP_NOMOVE | SWP_NOZORDER);
  settle();
  EXPECT_EQ(bounds(), client());

  const auto moved = calls_containing("[0].NotifyParentWindowPositionChanged()").size();
  SetWindowPos(splash, nullptr, 40, 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  settle();
  EXPECT_GT(calls_containing("[0].NotifyParentWindowPositionChanged()").size(), moved);

  const int focus_moves = view(kSplash).focus_moves;
  ASSERT_TRUE(shell_->request("splash", WindowRequest::Focus));
  settle();
  EXPECT_GT(view(kSplash).focus_moves, focus_moves);
  EXPECT_EQ(view(kGameView).focus_moves, 0);
}

TEST_F(WebView2ShellTest, BrowserProcessEndRemakesEveryViewInOneNewEnvironment) {
  // Two windows that reload after a process end while `reload` holds.
  std::vector<std::string> heard;
  bool reload = true;
  auto open = [&](const std::string& label) {
    WindowSettings settings;
    settings.label = label;
    settings.title = label;
    settings.start_address = kGame + "/" + label;
    settings.engine_arguments = config::kBrowserArguments;
    settings.on_process_ended = [&heard, &reload, label](App&, const std::string& reason) {
      heard.push_back(label + ": " + reason);
      return reload;
    };
    base::Status created = shell_->create_window(std::move(settings));
    ASSERT_TRUE(created) << created.message();
    settle();
  };
  ASSERT_NO_FATAL_FAILURE(open("first"));
  ASSERT_NO_FATAL_FAILURE(open("second"));
  ASSERT_EQ(engine_->views().size(), 2u);

  // The engine tells each view that its browser process has gone.
  engine_->fire_process_failed(0, COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
  settle();
  EXPECT_EQ(heard, (std::vector<std::string>{"first: ended with the engine's browser process",
                                             "second: ended with the engine's browser process"}));
  // Both old views were closed after their handlers had returned, and both new ones share the
  // one new environment.
  EXPECT_EQ(calls_containing("inside one of the view's own event handlers"),
            std::vector<std::string>{});
  EXPECT_EQ(calls_containing("CreateCoreWebView2EnvironmentWithOptions").size(), 2u);
  ASSERT_EQ(engine_->views().size(), 4u);
  EXPECT_TRUE(view(0).closed);
  EXPECT_TRUE(view(1).closed);
  EXPECT_EQ(view(2).source, url::parse(kGame + "/first")->href());
  EXPECT_EQ(view(3).source, url::parse(kGame + "/second")->href());

  // When no window makes its view again, the next window still gets a living environment.
  reload = false;
  engine_->fire_process_failed(2, COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
  settle();
  EXPECT_EQ(engine_->views().size(), 4u);
  ASSERT_NO_FATAL_FAILURE(open("third"));
  EXPECT_EQ(calls_containing("CreateCoreWebView2EnvironmentWithOptions").size(), 3u);
  ASSERT_EQ(engine_->views().size(), 5u);
  EXPECT_EQ(view(4).source, url::parse(kGame + "/third")->href());
}

TEST_F(WebView2ShellTest, RequestsFromAnotherThreadKeepTheirOrderAndClosingEndsTheView) {
  ASSERT_NO_FATAL_FAILURE(open_both());
  EXPECT_EQ(shell_->is_visible("game"), std::optional<bool>(false));
  std::thread launch_gate([this] { screens::navigate_splash(*app_, "status.html?state=update"); });
  launch_gate.join();
  settle();
  EXPECT_EQ(view(kSplash).executed_scripts,
            std::vector<std::string>{"location.replace(\"status.html?state=update\")"});

  std::thread reveal([this] { screens::reveal_game_window(*app_); });
  reveal.join();
  settle();
  EXPECT_FALSE(shell_->has_window("splash"));
  EXPECT_TRUE(view(kSplash).closed);
  EXPECT_EQ(shell_->is_visible("game"), std::optional<bool>(true));
  EXPECT_FALSE(shell_->request("splash", WindowRequest::Focus));
}

}  // namespace
}  // namespace cinderhold::shell::webview2
