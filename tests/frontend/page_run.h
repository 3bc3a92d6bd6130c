// Runs frontend-page-harness on a page and reads back what the page did.
#pragma once

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace cinderhold::frontend_test {

inline const std::filesystem::path frontend_dir = CINDERHOLD_FRONTEND_DIR;

// Wraps the text in single quotes, where the shell takes everything literally except a single
// quote. That one is written as close, escaped quote, reopen: `it's` becomes `'it'\''s'`.
inline std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// The page's record (see page_harness.cpp), or a discarded value when the harness failed.
inline nlohmann::json run_page(const std::filesystem::path& page,
                               const std::vector<std::string>& options) {
  std::string command = shell_quote(CINDERHOLD_PAGE_HARNESS) + " " + shell_quote(page.string());
  for (const auto& option : options) {
    command += ' ';
    command += shell_quote(option);
  }
  command += " 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return nlohmann::json::value_t::discarded;
  std::string output;
  std::array<char, 4096> buffer;
  while (size_t n = fread(buffer.data(), 1, buffer.size(), pipe.get())) {
    output.append(buffer.data(), n);
  }
  // With exceptions turned off, empty or malformed output gives a discarded value, which callers
  // detect with `is_object()`. The exit status from `pclose` is not looked at.
  return nlohmann::json::parse(output, nullptr, false);
}

// Lists the command names in call order. The record must be an object holding `invokes`, so check
// the result of `run_page` before passing it here.
inline std::vector<std::string> invoked(const nlohmann::json& record) {
  std::vector<std::string> commands;
  for (const auto& call : record["invokes"]) commands.push_back(call["command"]);
  return commands;
}

}  // namespace cinderhold::frontend_test
