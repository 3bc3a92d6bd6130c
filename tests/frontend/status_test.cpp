// The status page in the real web engine: the row it shows and the command its button calls.
#include <gtest/gtest.h>

#include <ostream>

#include "page_run.h"

namespace cinderhold::frontend_test {
namespace {

struct StatusCase {
  const char* name;
  const char* query;
  // True only when the first `state` value is exactly "update"; every other query, even none,
  // expects the maintenance row.
  bool update;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StatusCase. Without it a failing case would print as raw bytes.
void PrintTo(const StatusCase& c, std::ostream* out) {
  *out << c.query;
}

const char* const update_message =
    "Your launcher is outdated.<br>Please download the latest version to continue.";
const char* const maintenance_message =
    "We are undergoing maintenance or the game cannot be reached.<br>Please check the status on "
    "the "
    "website.";
// Both clicks run in one script, so a button that went dead after its first click would show up as
// a missing call.
const char* const click_twice =
    "document.getElementById('action').click(); document.getElementById('action').click();";

class StatusPage : public testing::TestWithParam<StatusCase> {};

TEST_P(StatusPage, ShowsTheRowOfTheFirstExactStateAndCallsItsCommand) {
  const StatusCase& c = GetParam();
  const auto record =
      run_page(frontend_dir / "status.html",
               {"--query", c.query, "--bridge", R"({"retry_launch": {"pending": true}})", "--at",
                "300", "--run", click_twice});
  // Ends the test when the run gave no object, since the lookups below need one.
  ASSERT_TRUE(record.is_object());
  const auto& elements = record["elements"];
  EXPECT_EQ(elements["title"]["text"], c.update ? "Update Required" : "Maintenance");
  // Compared as HTML because the messages carry <br>, which plain text would not show.
  EXPECT_EQ(elements["message"]["html"], c.update ? update_message : maintenance_message);
  EXPECT_EQ(elements["action"]["text"], c.update ? "Download Latest Version" : "Try Again");
  const std::string command = c.update ? "open_download" : "retry_launch";
  // Compares the whole list, so a lost click, an extra call or a wrong command all fail:
  // "?state=update" has to give open_download twice and nothing else.
  EXPECT_EQ(invoked(record), (std::vector<std::string>{command, command}));
  for (const auto& call : record["invokes"]) EXPECT_TRUE(call["args"].is_null());
  EXPECT_EQ(record["title"], "Cinderhold");
  EXPECT_TRUE(record["errors"].empty()) << record["errors"].dump();
}

// "toString" and "__proto__" are names that JavaScript objects inherit, so a plain table lookup
// would find something for them. The markup case decodes to <img src=x>. The lambda's names become
// part of the test names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    States, StatusPage,
    testing::Values(StatusCase{"Update", "?state=update", true},
                    StatusCase{"Maintenance", "?state=maintenance", false},
                    StatusCase{"NoQuery", "", false}, StatusCase{"EmptyState", "?state=", false},
                    StatusCase{"Unknown", "?state=offline", false},
                    StatusCase{"OtherCase", "?state=Update", false},
                    StatusCase{"BuiltInName", "?state=toString", false},
                    StatusCase{"Prototype", "?state=__proto__", false},
                    StatusCase{"FirstOfTwoCounts", "?state=update&state=maintenance", true},
                    StatusCase{"FirstOfTwoCountsAgain", "?state=maintenance&state=update", false},
                    StatusCase{"MarkupInQuery", "?state=%3Cimg%20src%3Dx%3E", false}),
    [](const auto& info) { return std::string(info.param.name); });

// With no --bridge the row still follows the query, and two clicks must raise no script error.
TEST(StatusPageWithoutBridge, ButtonIsInert) {
  const auto record = run_page(frontend_dir / "status.html",
                               {"--query", "?state=update", "--at", "300", "--run", click_twice});
  ASSERT_TRUE(record.is_object());
  EXPECT_EQ(record["elements"]["title"]["text"], "Update Required");
  EXPECT_TRUE(record["errors"].empty()) << record["errors"].dump();
}

}  // namespace
}  // namespace cinderhold::frontend_test
