#include "navigation/normalise.h"

#include <gtest/gtest.h>

#include <string_view>

namespace cinderhold::navigation {
namespace {

TEST(ServerPath, ReadsThePathAsAServerDoes) {
  struct Case {
    std::string_view path, served;
  } cases[] = {
      {"", "/"},
      {"/", "/"},
      {"/supporters", "/supporters"},
      {"/Play/Payment-1", "/play/payment-1"},
      // Escapes of unreserved characters, in either case of hex digit.
      {"/play/%70ayment-1", "/play/payment-1"},
      {"/%73upporters", "/supporters"},
      {"/%53UPPORTERS", "/supporters"},
      {"/a%2db%2Ec%5fd%7Ee%30", "/a-b.c_d~e0"},
      // Every other escape stays, malformed ones too.
      {"/a%2Fb", "/a%2fb"},
      {"/a%20b%3b", "/a%20b%3b"},
      {"/%25%37%30", "/%2570"},
      // One pass, as a server decodes: an escape that decoding brings out stays.
      {"/%%373upporters", "/%73upporters"},
      {"/a%7", "/a%7"},
      {"/a%zz%", "/a%zz%"},
      // Repeated slashes merge.
      {"//supporters", "/supporters"},
      {"/play//payment-1", "/play/payment-1"},
      {"/supporters//", "/supporters/"},
      // Parameters of each segment are dropped.
      {"/supporters;x", "/supporters"},
      {"/play;v=1/payment-1;jsessionid=7", "/play/payment-1"},
      {"/;x/supporters", "/supporters"},
      {"/supporters/;x", "/supporters/"},
      // Dot segments that the steps above bring out are resolved.
      {"/news//../supporters", "/supporters"},
      {"/news/%2e%2E/supporters", "/supporters"},
      {"/news/..;x/supporters", "/supporters"},
      {"/../../supporters", "/supporters"},
      {"/supporters/.", "/supporters/"},
      {"/a/b/..", "/a/"},
  };
  for (const Case& c : cases) EXPECT_EQ(server_path(c.path), c.served) << "path " << c.path;
}

TEST(ResolverName, DropsEveryTrailingDot) {
  EXPECT_EQ(resolver_name("pay.example"), "pay.example");
  EXPECT_EQ(resolver_name("pay.example."), "pay.example");
  EXPECT_EQ(resolver_name("pay.example..."), "pay.example");
  EXPECT_EQ(resolver_name("..."), "");
  EXPECT_EQ(resolver_name(""), "");
}

}  // namespace
}  // namespace cinderhold::navigation
