// The splash page in the real web engine: the image gate, the schedule from the intro start, the
// command calls and the version in the credit line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "page_run.h"

namespace cinderhold::frontend_test {
namespace {

using nlohmann::json;

// How late a step may land after its time, and how early its record may look (clock rounding).
constexpr double late_ms = 60;
constexpr double early_ms = 2;
constexpr double intro_finished_ms = 4050;

struct Step {
  const char* id;
  const char* added;
  double delay_ms;
};

const std::vector<Step> schedule = {
    {"kestrelLogo", "show", 180}, {"separator", "show", 650}, {"cinderholdLogo", "show", 900},
    {"madeBy", "show", 1500},     {"splash", "hide", 3150},
};

bool has_class(const json& value, const std::string& name) {
  if (!value.is_string()) return false;
  const std::string classes = " " + value.get<std::string>() + " ";
  return classes.find(" " + name + " ") != std::string::npos;
}

double invoke_time(const json& record, const std::string& command) {
  for (const auto& call : record["invokes"]) {
    if (call["command"] == command) return call["t"];
  }
  return -1e9;
}

// The start of the intro: the intro_started call, or without the bridge the moment the page set
// its first timer.
double intro_start(const json& record) {
  if (std::ranges::count(invoked(record), "intro_started")) {
    return invoke_time(record, "intro_started");
  }
  return record["timers"].empty() ? -1e9 : record["timers"][0]["t"].get<double>();
}

// What landed off its time, or nothing when every step and the end call came on time.
std::string timing_faults(const json& record, bool with_bridge) {
  const double t0 = intro_start(record);
  std::string faults;
  auto check = [&](const std::string& what, double at, double due) {
    const double offset = at - t0;
    if (offset < due - early_ms || offset > due + late_ms) {
      faults += what + " at +" + std::to_string(offset) + " ms, due +" + std::to_string(due) + "; ";
    }
  };
  const auto& changes = record["classes"];
  for (size_t i = 0; i < changes.size() && i < schedule.size(); ++i) {
    check(changes[i]["id"].get<std::string>(), changes[i]["t"], schedule[i].delay_ms);
  }
  if (with_bridge)
    check("intro_finished", invoke_time(record, "intro_finished"), intro_finished_ms);
  return faults;
}

// Runs the page past the end of the intro. A run that the machine held up (a step later than
// late_ms) is tried again, up to three runs in all.
json run_intro(const std::filesystem::path& page, std::vector<std::string> options,
               bool with_bridge) {
  options.insert(options.end(), {"--at", "4400"});
  json record;
  for (int run = 0; run < 3; ++run) {
    record = run_page(page, options);
    if (record.is_object() && timing_faults(record, with_bridge).empty()) break;
  }
  return record;
}

// Each step's class arrives once, in order, on time; the six timers were all set at the start.
void expect_schedule(const json& record, bool with_bridge) {
  ASSERT_TRUE(record.is_object());
  const auto& changes = record["classes"];
  ASSERT_EQ(changes.size(), schedule.size()) << changes.dump(1);
  for (size_t i = 0; i < schedule.size(); ++i) {
    SCOPED_TRACE(schedule[i].id);
    EXPECT_EQ(changes[i]["id"], schedule[i].id);
    EXPECT_FALSE(has_class(changes[i]["from"], schedule[i].added));
    EXPECT_TRUE(has_class(changes[i]["to"], schedule[i].added));
  }
  EXPECT_EQ(timing_faults(record, with_bridge), "");

  const double t0 = intro_start(record);
  std::vector<double> delays;
  for (const auto& timer : record["timers"]) {
    delays.push_back(timer["delay"]);
    EXPECT_GE(timer["t"].get<double>() - t0, 0);
    EXPECT_LE(timer["t"].get<double>() - t0, 5) << "a timer set after the start: " << timer;
  }
  std::ranges::sort(delays);
  EXPECT_EQ(delays, (std::vector<double>{180, 650, 900, 1500, 3150, 4050}));
  EXPECT_TRUE(record["errors"].empty()) << record["errors"].dump();
}

void expect_calls(const json& record) {
  ASSERT_TRUE(record.is_object());
  EXPECT_EQ(invoked(record),
            (std::vector<std::string>{"app_version", "intro_started", "intro_finished"}));
  for (const auto& call : record["invokes"]) {
    EXPECT_TRUE(call["args"].is_null());
    if (call["command"] == "intro_started") {
      EXPECT_TRUE(call["imagesSettled"].get<bool>()) << "the intro started before the logos";
    }
  }
}

const std::string version_answer = R"({"app_version": {"value": "1.0.11"}})";

TEST(SplashPage, RunsTheScheduleFromTheIntroStart) {
  const json record = run_intro(frontend_dir / "index.html", {"--bridge", version_answer}, true);
  expect_calls(record);
  expect_schedule(record, true);
  EXPECT_EQ(record["title"], "Cinderhold");
  EXPECT_EQ(record["elements"]["madeBy"]["text"], "MADE BY KESTRELWORKS  \u00b7 v1.0.11");
}

TEST(SplashPage, ReducedMotionKeepsEveryStepOnTime) {
  const json record = run_intro(frontend_dir / "index.html",
                                {"--bridge", version_answer, "--reduced-motion"}, true);
  ASSERT_TRUE(record.is_object());
  ASSERT_TRUE(record["reducedMotion"].get<bool>());
  expect_calls(record);
  expect_schedule(record, true);
  for (const char* id : {"kestrelLogo", "separator", "cinderholdLogo", "madeBy"}) {
    EXPECT_EQ(record["elements"][id]["animationDuration"], "0.001s") << id;
  }
}

TEST(SplashPage, BrokenLogoDoesNotHoldTheIntroBack) {
  namespace fs = std::filesystem;
  const fs::path folder =
      fs::temp_directory_path() / ("frontend-broken-logo-" + std::to_string(getpid()));
  fs::create_directories(folder / "assets");
  for (const char* file : {"index.html", "splash.css", "splash.js", "assets/cinderhold.png"}) {
    fs::copy_file(frontend_dir / file, folder / file, fs::copy_options::overwrite_existing);
  }
  const json record = run_intro(folder / "index.html", {"--bridge", version_answer}, true);
  fs::remove_all(folder);
  expect_calls(record);
  expect_schedule(record, true);
}

TEST(SplashPage, RunsWithoutTheBridge) {
  const json record = run_intro(frontend_dir / "index.html", {}, false);
  expect_schedule(record, false);
  EXPECT_EQ(record["elements"]["appVersion"]["text"], "");
}

TEST(SplashPage, FailingCallsLeaveTheIntroUnchanged) {
  const json record = run_intro(
      frontend_dir / "index.html",
      {"--bridge", R"({"app_version": {"throw": "gone"}, "intro_started": {"throw": "gone"},
                       "intro_finished": {"reject": "refused"}})"},
      true);
  expect_calls(record);
  expect_schedule(record, true);
  EXPECT_EQ(record["elements"]["appVersion"]["text"], "");
}

struct VersionCase {
  const char* name;
  const char* answer;
  const char* shown;
};

void PrintTo(const VersionCase& c, std::ostream* out) {
  *out << c.name;
}

class SplashVersion : public testing::TestWithParam<VersionCase> {};

// Read just after the credit step, or 700 ms later for the late answer.
TEST_P(SplashVersion, FillsTheCreditLineOnlyWithAVersion) {
  const VersionCase& c = GetParam();
  const json record = run_page(frontend_dir / "index.html",
                               {"--bridge", std::string(R"({"app_version": )") + c.answer + "}",
                                "--after-intro", std::string(c.name) == "Late" ? "2300" : "1600"});
  ASSERT_TRUE(record.is_object());
  EXPECT_EQ(record["elements"]["appVersion"]["text"], c.shown);
  EXPECT_TRUE(has_class(record["elements"]["madeBy"]["className"], "show"));
  EXPECT_TRUE(record["errors"].empty()) << record["errors"].dump();
}

INSTANTIATE_TEST_SUITE_P(
    Answers, SplashVersion,
    testing::Values(VersionCase{"Prompt", R"({"value": "1.0.11"})", " \u00b7 v1.0.11"},
                    VersionCase{"Late", R"({"value": "1.0.11", "delay": 2000})", " \u00b7 v1.0.11"},
                    VersionCase{"Null", R"({"value": null})", ""},
                    VersionCase{"Empty", R"({"value": ""})", ""},
                    VersionCase{"Rejected", R"({"reject": "refused"})", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cinderhold::frontend_test
