// How a main-frame load that did not simply succeed is judged, on every engine.
#include "shell/load_end.h"

#include <gtest/gtest.h>

namespace cinderhold::shell {
namespace {

using Cause = LoadEnd::Cause;

// Only a load with no answer, an error status or a request for credentials counts as a failure.
// Failed alone does not decide it: with status 0, 404, 503 or 599 it is one, with 200 or 302 it is
// not. Stopped, Download and Answered are not failures in any row, even a download whose status is
// 500.
TEST(LoadEnd, OnlyADeadOrRefusingHostIsAFailure) {
  struct Case {
    const char* name;
    LoadEnd end;
    // When this is false the fields after it are not compared, because the loop moves on once the
    // result is known to be empty.
    bool failure;
    int http_status;
    // Not simply the cause repeated: with CredentialsRequired and status 0 it is true, but when
    // the 401 itself is known the status is reported instead and this is false.
    bool credentials_required;
    // Differs from the last value of `end` in some rows: 503 with false there still expects true,
    // as does a request for credentials. For a failure with no answer the two agree.
    bool page_shown;
  };
  const Case cases[] = {
      {"no answer, previous page kept",
       {"a", Cause::Failed, "cannot connect", 0, true},
       true,
       0,
       false,
       true},
      {"no answer, blank view",
       {"a", Cause::Failed, "cannot connect", 0, false},
       true,
       0,
       false,
       false},
      {"certificate refused",
       {"a", Cause::Failed, "certificate refused: expired", 0, false},
       true,
       0,
       false,
       false},
      {"error answer 404", {"a", Cause::Failed, "", 404, true}, true, 404, false, true},
      {"error answer 503 on an engine that leaves nothing",
       {"a", Cause::Failed, "", 503, false},
       true,
       503,
       false,
       true},
      {"599 is still an error answer",
       {"a", Cause::Failed, "", 599, false},
       true,
       599,
       false,
       true},
      {"credentials asked",
       {"a", Cause::CredentialsRequired, "the host asked for credentials", 0, false},
       true,
       0,
       true,
       true},
      {"credentials asked with the 401 answer",
       {"a", Cause::CredentialsRequired, "", 401, false},
       true,
       401,
       false,
       true},
      {"stopped before an answer",
       {"a", Cause::Stopped, "cancelled", 0, false},
       false,
       0,
       false,
       false},
      {"stopped after a 200 answer",
       {"a", Cause::Stopped, "cancelled", 200, true},
       false,
       0,
       false,
       false},
      {"turned into a download", {"a", Cause::Download, "", 200, true}, false, 0, false, false},
      {"download of an error answer is still a download",
       {"a", Cause::Download, "", 500, false},
       false,
       0,
       false,
       false},
      {"ended after a 200 answer",
       {"a", Cause::Failed, "connection aborted", 200, false},
       false,
       0,
       false,
       false},
      {"ended after a redirect answer",
       {"a", Cause::Failed, "connection aborted", 302, false},
       false,
       0,
       false,
       false},
      {"the host's answer shows, its status untold",
       {"a", Cause::Answered, "unknown error", 0, true},
       false,
       0,
       false,
       false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    std::optional<LoadFailure> failure = judge_load_end(test.end);
    // Has to be an ASSERT: if a failure were expected and none came, the checks below would read
    // an empty optional. It also ends the whole table at the first row that disagrees.
    ASSERT_EQ(failure.has_value(), test.failure);
    if (!failure) continue;
    EXPECT_EQ(failure->address, "a");
    EXPECT_EQ(failure->http_status, test.http_status);
    EXPECT_EQ(failure->credentials_required, test.credentials_required);
    EXPECT_EQ(failure->page_shown, test.page_shown);
    // Rows such as 404 pass an empty text, so the reason must then be made up; its exact wording
    // is checked in the next test.
    EXPECT_FALSE(failure->reason.empty());
  }
}

TEST(LoadEnd, TheReasonNamesTheErrorAnswerOrTheEnginesWords) {
  // These three ends are all failures by the rules of the table above, so the result holds a value
  // and its reason is read directly. The engine's own text is used when there is one; the lines
  // below cover an empty text with a status and with neither.
  EXPECT_EQ(judge_load_end({"a", Cause::Failed, "timed out", 0, false})->reason, "timed out");
  EXPECT_EQ(judge_load_end({"a", Cause::Failed, "", 502, false})->reason, "the host answered 502");
  EXPECT_EQ(judge_load_end({"a", Cause::Failed, "", 0, false})->reason, "unknown error");
}

}  // namespace
}  // namespace cinderhold::shell
