#include "shell/process_ends.h"

#include <gtest/gtest.h>

namespace cinderhold::shell {
namespace {

TEST(ProcessEnds, ReloadsOnceAMinute) {
  using std::chrono::seconds;
  const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  ProcessEnds ends;
  EXPECT_TRUE(ends.reload_after_end(start));
  EXPECT_FALSE(ends.reload_after_end(start + seconds(59)));
  // Quiet for a minute after the reload: the next end reloads again.
  EXPECT_TRUE(ends.reload_after_end(start + seconds(60)));
  EXPECT_FALSE(ends.reload_after_end(start + seconds(61)));
}

}  // namespace
}  // namespace cinderhold::shell
