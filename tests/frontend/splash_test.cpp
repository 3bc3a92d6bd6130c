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
  std::string classes = " ";
  classes += value.get<std::string>();
  classes += ' ';
  return classes.find(" " + name + " ") != std::string::npos;
}

const json* find_invoke(const json& record, const std::string& command) {
  for (const auto& call : record["invokes"]) {
    if (call["command"] == command) return &call;
  }
  return nullptr;
}

// The delay of the page's timer whose callback made a change or a call; -1 outside any timer.
double scheduled_by(const json& record, const json& event) {
  if (!event.contains("timer") || !event["timer"].is_number()) return -1;
  return record["timers"].at(event["timer"].get<size_t>())["delay"];
}

// Runs the page until its six timers have fired, however slowly the machine runs them.
json run_intro(const std::filesystem::path& page, std::vector<std::string> options) {
  options.insert(options.end(), {"--after-timers", "6"});
  return run_page(page, options);
}

// The six timers were set together when the intro started, with the page's delays; each step's
// class arrives once, in order, from the timer of its delay, and intro_finished is called from the
// last one. Order and delays only: how late a busy machine runs a timer does not matter.
void expect_schedule(const json& record, bool with_bridge) {
  ASSERT_TRUE(record.is_object());
  const auto& timers = record["timers"];
  ASSERT_EQ(timers.size(), 6u) << timers.dump(1);
  std::vector<double> delays;
  for (const auto& timer : timers) delays.push_back(timer["delay"]);
  EXPECT_EQ(delays, (std::vector<double>{180, 650, 900, 1500, 3150, 4050}));
  // Nothing came between the start of the intro and the last of its timers.
  const json* started = find_invoke(record, "intro_started");
  const int first_seq =
      with_bridge && started ? (*started)["seq"].get<int>() + 1 : timers[0]["seq"].get<int>();
  for (size_t i = 0; i < timers.size(); ++i) {
    EXPECT_EQ(timers[i]["seq"].get<int>(), first_seq + static_cast<int>(i))
        << "a timer set apart from the intro start: " << timers[i];
  }

  const auto& changes = record["classes"];
  ASSERT_EQ(changes.size(), schedule.size()) << changes.dump(1);
  for (size_t i = 0; i < schedule.size(); ++i) {
    SCOPED_TRACE(schedule[i].id);
    EXPECT_EQ(changes[i]["id"], schedule[i].id);
    EXPECT_FALSE(has_class(changes[i]["from"], schedule[i].added));
    EXPECT_TRUE(has_class(changes[i]["to"], schedule[i].added));
    EXPECT_EQ(scheduled_by(record, changes[i]), schedule[i].delay_ms);
  }
  if (with_bridge) {
    const json* finished = find_invoke(record, "intro_finished");
    ASSERT_NE(finished, nullptr);
    EXPECT_EQ(scheduled_by(record, *finished), intro_finished_ms);
    EXPECT_GT((*finished)["seq"].get<int>(), changes.back()["seq"].get<int>());
  }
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
  const json record = run_intro(frontend_dir / "index.html", {"--bridge", version_answer});
  expect_calls(record);
  expect_schedule(record, true);
  EXPECT_EQ(record["title"], "Cinderhold");
  EXPECT_EQ(record["elements"]["madeBy"]["text"], "MADE BY KESTRELWORKS  \u00b7 v1.0.11");
}

TEST(SplashPage, ReducedMotionKeepsEveryStepOnTime) {
  const json record =
      run_intro(frontend_dir / "index.html", {"--bridge", version_answer, "--reduced-motion"});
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
  const json record = run_intro(folder / "index.html", {"--bridge", version_answer});
  fs::remove_all(folder);
  expect_calls(record);
  expect_schedule(record, true);
}

TEST(SplashPage, RunsWithoutTheBridge) {
  const json record = run_intro(frontend_dir / "index.html", {});
  expect_schedule(record, false);
  EXPECT_EQ(record["elements"]["appVersion"]["text"], "");
}

TEST(SplashPage, FailingCallsLeaveTheIntroUnchanged) {
  const json record = run_intro(
      frontend_dir / "index.html",
      {"--bridge", R"({"app_version": {"throw": "gone"}, "intro_started": {"throw": "gone"},
                       "intro_finished": {"reject": "refused"}})"});
  expect_calls(record);
  expect_schedule(record, true);
  EXPECT_EQ(record["elements"]["appVersion"]["text"], "");
}

// Once faded the page is plain black, and nothing on it may keep the engine drawing: the
// background layers' endless animations stop with the fade. Waits (at most 3 s) for the last
// animation to end, so a slow machine only waits longer.
TEST(SplashPage, NothingAnimatesOnceFaded) {
  const char* settle = R"JS(
const until = performance.now() + 3000;
while (document.getAnimations().some(a => a.playState === "running") && performance.now() < until) {
  await new Promise(r => sleep(r, 20));
}
)JS";
  for (const bool reduced : {false, true}) {
    std::vector<std::string> options = {"--bridge", version_answer, "--run", settle};
    if (reduced) options.push_back("--reduced-motion");
    const json record = run_intro(frontend_dir / "index.html", options);
    ASSERT_TRUE(record.is_object());
    EXPECT_TRUE(record["running"].empty()) << "still running: " << record["running"].dump();
    EXPECT_TRUE(has_class(record["elements"]["splash"]["className"], "hide"));
    EXPECT_EQ(record["elements"]["splash"]["opacity"], "0");
  }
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

// Read just after the credit step, or for the late answer (2 s after the call, before the intro
// started) after the fade step, which is due later.
TEST_P(SplashVersion, FillsTheCreditLineOnlyWithAVersion) {
  const VersionCase& c = GetParam();
  const json record = run_page(frontend_dir / "index.html",
                               {"--bridge", std::string(R"({"app_version": )") + c.answer + "}",
                                "--after-timers", std::string(c.name) == "Late" ? "5" : "4"});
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
