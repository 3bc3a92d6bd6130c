/*
 * Checks the steps a call passes in handle_call before its command runs: the invoke key, then the
 * grants, then the lookup in the command table. A small table of its own replaces the real
 * commands, and the runs counter tells whether a handler was reached. A bad key gets no answer at
 * all, only a line on stderr, while the later refusals reject the reply.
 */
#include "commands/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>

#include "support/fake_shell.h"

namespace cinderhold::commands {
namespace {

using testing::FakeApp;
using testing::make_recording_reply;

// Global because the table holds plain functions, which cannot capture a counter. Tests that read
// it reset it first.
std::atomic<int> runs{0};

void answer_one(shell::App&, const shell::Invocation&, std::unique_ptr<shell::Reply> reply) {
  ++runs;
  reply->resolve("1");
}

// The table lacks "intro_started", a granted name.
constexpr Command kTable[] = {{"app_version", answer_one}, {"steam_achievement", answer_one}};

// Fills in the right key; the key test overwrites it afterwards.
shell::Invocation call(const FakeApp& fake, std::string command, std::string window,
                       std::string page) {
  shell::Invocation invocation;
  invocation.command = std::move(command);
  invocation.window_label = std::move(window);
  invocation.page_url = std::move(page);
  invocation.invoke_key = fake.app.invoke_key();
  return invocation;
}

TEST(HandleCall, RunsAGrantedCommand) {
  FakeApp fake;
  auto [reply, record] = make_recording_reply();
  handle_call(kTable, fake.app, call(fake, "app_version", "splash", "app://main/index.html"),
              std::move(reply));
  EXPECT_EQ(record->answers(), 1);
  EXPECT_EQ(record->resolved(), "1");
}

TEST(HandleCall, WrongOrMissingKeyIsDroppedWithOneLine) {
  FakeApp fake;
  const std::string key = fake.app.invoke_key();
  // The last two are near misses, one character too long and the first 8 characters, so a
  // comparison of a common prefix would not do.
  for (std::string sent : {std::string("wrong"), std::string(), key + "x", key.substr(0, 8)}) {
    runs = 0;
    auto [reply, record] = make_recording_reply();
    auto invocation = call(fake, "app_version", "splash", "app://main/index.html");
    invocation.invoke_key = sent;
    ::testing::internal::CaptureStderr();
    handle_call(kTable, fake.app, std::move(invocation), std::move(reply));
    const std::string line = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(record->answers(), 0) << sent;
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    EXPECT_EQ(line, key_mismatch_line(key, sent) + "\n");
    // The line gives lengths instead of keys: for the third case, 32 expected and 33 received.
    EXPECT_NE(line.find("expected a key of 32 characters, received " + std::to_string(sent.size()) +
                        " characters"),
              std::string::npos)
        << line;
    // Not even a part of the expected key shows.
    EXPECT_EQ(line.find(key.substr(0, 4)), std::string::npos) << line;
  }
}

// Grants are consulted before the table. That is why no_such_command, which is in neither, is
// reported as not allowed, while intro_started passes its grant and is then not found. Names are
// matched by exact case and repeated as they were sent.
TEST(HandleCall, RefusalsNameTheCommandAsSent) {
  struct Case {
    const char* command;
    const char* window;
    const char* page;
    const char* rejection;
  } cases[] = {
      {"no_such_command", "splash", "app://main/index.html",
       "Command no_such_command not allowed by ACL"},
      {"no_such_command", "game", "app://main/index.html",
       "Command no_such_command not allowed by ACL"},
      {"App_Version", "splash", "app://main/index.html", "Command App_Version not allowed by ACL"},
      {"app_version", "game", "app://main/index.html", "Command app_version not allowed by ACL"},
      {"steam_achievement", "splash", "app://main/index.html",
       "Command steam_achievement not allowed by ACL"},
      {"steam_achievement", "game", "https://pay.example/",
       "Command steam_achievement not allowed by ACL"},
      {"intro_started", "splash", "app://main/index.html", "Command intro_started not found"},
  };
  for (const Case& c : cases) {
    runs = 0;
    FakeApp fake;
    auto [reply, record] = make_recording_reply();
    handle_call(kTable, fake.app, call(fake, c.command, c.window, c.page), std::move(reply));
    // Unlike a key mismatch, a refusal here answers the reply, exactly once.
    EXPECT_EQ(record->answers(), 1) << c.command;
    EXPECT_EQ(record->rejected(), c.rejection);
    EXPECT_EQ(runs, 0) << c.command;
  }
}

}  // namespace
}  // namespace cinderhold::commands
