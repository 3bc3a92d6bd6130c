// Which window and which page may call which command. Pure: no shell, no owners.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace cinderhold::commands {

enum class CallingContext { Local, Remote };

struct Grant {
  std::string_view command;
  std::string_view window_label;
  CallingContext context;
  // Remote grants: a URL whose origin the calling page must share (any path, query, fragment).
  std::string pattern;
};

// The complete set of grants; nothing else is allowed.
std::span<const Grant> grants();

// Whether the page at `page_url` lies on the internal origin.
bool is_local_page(std::string_view page_url);

// Whether a call of `command` from the window `window_label` showing `page_url` is allowed.
bool authorize(std::string_view command, std::string_view window_label, std::string_view page_url);

}  // namespace cinderhold::commands
