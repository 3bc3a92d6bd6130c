/*
 * Decides whether a window and the page it shows may call a command. authorize parses the page's
 * URL, classes it as local or remote by its origin, and looks for a grant that agrees on command,
 * window and context; remote grants must also match on origin. Without such a grant the answer is
 * no.
 */
#include "commands/grants.h"

#include <optional>
#include <vector>

#include "config/config.h"
#include "shell/local_pages.h"
#include "url/url.h"

namespace cinderhold::commands {
namespace {

// A page of the origin at which the shell serves the embedded pages is a local caller.
bool on_internal_origin(const url::Url& page) {
  // All three parts must agree: a URL for which port() gives a value is not internal, even with
  // the right scheme and host.
  return page.scheme() == shell::kLocalPagesScheme &&
         page.host() == std::string(shell::kLocalPagesHost) && !page.port();
}

// A remote pattern matches every page on its origin: scheme, host and port, the default port
// standing for itself. Opaque origins match nothing.
bool matches_remote_pattern(std::string_view pattern, const url::Url& page) {
  const std::optional<url::Url> parsed = url::parse(pattern);
  // A pattern that does not parse grants nothing.
  if (!parsed) return false;
  const std::optional<url::Origin> wanted = parsed->origin();
  const std::optional<url::Origin> actual = page.origin();
  return wanted && actual && *wanted == *actual;
}

}  // namespace

std::span<const Grant> grants() {
  static const std::vector<Grant> table = {
      {"app_version", "splash", CallingContext::Local, ""},
      {"intro_started", "splash", CallingContext::Local, ""},
      {"intro_finished", "splash", CallingContext::Local, ""},
      {"open_download", "splash", CallingContext::Local, ""},
      {"retry_launch", "splash", CallingContext::Local, ""},
      {"steam_achievement", "game", CallingContext::Local, ""},
      {"steam_achievement", "game", CallingContext::Remote, std::string(config::kGameAddress)},
      {"steam_achievement", "game", CallingContext::Remote,
       std::string(config::kGameAddress) + "/*"},
  };
  return table;
}

bool is_local_page(std::string_view page_url) {
  const std::optional<url::Url> page = url::parse(page_url);
  return page && on_internal_origin(*page);
}

bool authorize(std::string_view command, std::string_view window_label, std::string_view page_url) {
  const std::optional<url::Url> page = url::parse(page_url);
  // A page address that does not parse is refused outright and never classed as remote.
  if (!page) return false;
  const CallingContext context =
      on_internal_origin(*page) ? CallingContext::Local : CallingContext::Remote;
  for (const Grant& grant : grants()) {
    // For example, steam_achievement from the window "splash" is refused, because its rows all
    // name "game".
    if (grant.command != command || grant.window_label != window_label) continue;
    // A local page cannot use a remote grant, nor a remote page a local one; a command open to
    // both needs a row for each.
    if (grant.context != context) continue;
    if (context == CallingContext::Local || matches_remote_pattern(grant.pattern, *page)) {
      return true;
    }
  }
  return false;
}

}  // namespace cinderhold::commands
