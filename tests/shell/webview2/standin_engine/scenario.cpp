/*
 * Turns the text of a scenario into the plain data of a Scenario, and does the string work needed
 * to play a page's part: matching wildcards, resolving addresses and reading values out of scripts
 * and header text. The parser cuts a line into words with a moving position, checks the whole line
 * and then stores it, so the first bad line ends the parse with an error. The other functions
 * share no state with it or with one another, apart from the small helpers at the top, and signal
 * a missing or malformed value with an empty optional.
 */
#include "scenario.h"

#include <cstdio>
#include <sstream>

namespace cinderhold::shell::webview2::standin {
namespace {

// The whole word must be a number: "0x1F" gives 31, while "12ab" gives nothing because only two of
// its four characters are used. std::stoll throws for text without digits and for values out of
// range, and both end as nothing too.
std::optional<long long> parse_number(const std::string& text) {
  if (text.empty()) return std::nullopt;
  try {
    std::size_t used = 0;
    long long value = std::stoll(text, &used, 0);
    if (used != text.size()) return std::nullopt;
    return value;
  } catch (...) {
    return std::nullopt;
  }
}

// The next word of `line` from `pos` on (spaces skipped), moving `pos` past it.
std::string next_word(const std::string& line, std::size_t& pos) {
  while (pos < line.size() && line[pos] == ' ') ++pos;
  std::size_t start = pos;
  while (pos < line.size() && line[pos] != ' ') ++pos;
  return line.substr(start, pos - start);
}

// Leading spaces go, inner and trailing ones stay, so a message's JSON keeps its spacing. A line
// with nothing but spaces left gives an empty string, which is how the parser checks that no word
// follows.
std::string rest_of(const std::string& line, std::size_t pos) {
  while (pos < line.size() && line[pos] == ' ') ++pos;
  return line.substr(pos);
}

bool known_action(const std::string& action) {
  for (const char* name : {"post", "navigate", "frame-navigate", "new-window", "request",
                           "process-failed", "close", "back"}) {
    if (action == name) return true;
  }
  return false;
}

std::string origin_of(const std::string& address) {
  std::size_t scheme_end = address.find("://");
  if (scheme_end == std::string::npos) return {};
  std::size_t path = address.find_first_of("/?#", scheme_end + 3);
  return address.substr(0, path);
}

}  // namespace

// Lists grow with each directive, while a single value given twice keeps the last one. `error` is
// written on failure alone, so a caller must look at the returned optional and not at the text.
std::optional<Scenario> parse_scenario(const std::string& text, std::string& error) {
  Scenario scenario;
  std::istringstream lines(text);
  std::string line;
  // Skipped lines are counted too, so the number in an error is the line's place in the text.
  for (int number = 1; std::getline(lines, line); ++number) {
    // std::getline splits at LF, so text with CR LF endings would otherwise leave a CR glued to
    // the last word.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t pos = 0;
    std::string directive = next_word(line, pos);
    if (directive.empty() || directive[0] == '#') continue;
    auto fail = [&](const std::string& what) {
      error = "scenario line " + std::to_string(number) + ": " + what;
      return std::nullopt;
    };
    // The short forms are tried first and leave through `continue`. Anything else is read as the
    // "fail" form, so "environment missing now" falls through and is rejected there, its second
    // word not being "fail".
    if (directive == "environment" || directive == "controller") {
      std::string how = next_word(line, pos);
      if (directive == "environment" && how == "missing" && rest_of(line, pos).empty()) {
        scenario.environment_missing = true;
        continue;
      }
      if (directive == "controller" && how == "closed" && rest_of(line, pos).empty()) {
        scenario.controller_window_closed = true;
        continue;
      }
      auto code = parse_number(next_word(line, pos));
      // "times <n>" (n from 1) or nothing: every attempt fails.
      const std::string word = next_word(line, pos);
      long long times = 0;
      // Validity is gathered over the whole line before anything is stored, so a bad line leaves
      // the scenario's fields untouched.
      bool valid = how == "fail" && code.has_value();
      std::optional<long long> in_environment;
      if (word == "times") {
        const auto count = parse_number(next_word(line, pos));
        valid = valid && count.has_value() && *count >= 1;
        // Without "times" the count stays 0, which stands for every attempt; that is why a written
        // count must be at least 1.
        times = count.value_or(0);
      } else if (word == "in-environment" && directive == "controller") {
        in_environment = parse_number(next_word(line, pos));
        valid = valid && in_environment.has_value() && *in_environment >= 0;
      } else {
        valid = valid && word.empty();
      }
      if (!valid || !rest_of(line, pos).empty()) {
        return fail("expected \"" + directive + " fail <hresult> [times <n>]\", n from 1" +
                    (directive == "controller" ? ", or \"... in-environment <id>\"" : ""));
      }
      if (in_environment)
        scenario.controller_failing_environment = static_cast<int>(*in_environment);
      // The code is read as a long long and then narrowed: 0x800700AA is 2147942570, which becomes
      // the negative HRESULT in Windows' 32-bit long.
      const bool environment = directive == "environment";
      (environment ? scenario.environment_error : scenario.controller_error) =
          static_cast<long>(*code);
      (environment ? scenario.environment_failures : scenario.controller_failures) =
          static_cast<int>(times);
    } else if (directive == "runtime") {
      const std::string what = next_word(line, pos);
      if (what == "version") {
        std::string version = next_word(line, pos);
        if (version.empty() || !rest_of(line, pos).empty()) {
          return fail("expected \"runtime version <version>\"");
        }
        scenario.runtime_version = version;
        continue;
      }
      if (what == "before-http-status" && rest_of(line, pos).empty()) {
        scenario.runtime_before_http_status = true;
        continue;
      }
      if (what == "lacks") {
        const std::string name = next_word(line, pos);
        // Names are checked against this list so that a misspelt interface fails the parse instead
        // of silently lacking nothing.
        bool known = false;
        for (const char* interface_name :
             {"ICoreWebView2_22", "ICoreWebView2Environment5", "ICoreWebView2Environment10",
              "ICoreWebView2ControllerOptions3", "ICoreWebView2Settings5",
              "ICoreWebView2NavigationStartingEventArgs3"}) {
          known = known || name == interface_name;
        }
        if (!known || !rest_of(line, pos).empty()) {
          return fail("expected \"runtime lacks <interface>\" of an interface the stand-in knows");
        }
        scenario.runtime_lacks.insert(name);
        continue;
      }
      if (what != "before-22" || !rest_of(line, pos).empty()) {
        return fail(
            "expected \"runtime before-22\", \"runtime before-http-status\", \"runtime lacks "
            "<interface>\" or \"runtime version <version>\"");
      }
      scenario.runtime_lacks.insert("ICoreWebView2_22");
    } else if (directive == "on-environment") {
      auto attempt = parse_number(next_word(line, pos));
      const std::string what = next_word(line, pos);
      auto view = parse_number(next_word(line, pos));
      const std::string address = next_word(line, pos);
      if (!attempt || *attempt < 1 || what != "request" || !view || *view < 0 || address.empty() ||
          !rest_of(line, pos).empty()) {
        return fail("expected \"on-environment <n> request <view> <address>\", n from 1");
      }
      scenario.environment_requests.push_back(
          {static_cast<int>(*attempt), static_cast<int>(*view), address});
    } else if (directive == "load-fail") {
      std::string prefix = next_word(line, pos);
      auto status = parse_number(next_word(line, pos));
      if (prefix.empty() || !status || !rest_of(line, pos).empty()) {
        return fail("expected \"load-fail <prefix> <status>\"");
      }
      scenario.load_failures.push_back({prefix, static_cast<int>(*status)});
    } else if (directive == "load-stop" || directive == "load-download") {
      std::string prefix = next_word(line, pos);
      if (prefix.empty() || !rest_of(line, pos).empty()) {
        return fail("expected \"" + directive + " <prefix>\"");
      }
      (directive == "load-stop" ? scenario.load_stops : scenario.load_downloads).push_back(prefix);
    } else if (directive == "load-answer") {
      std::string prefix = next_word(line, pos);
      auto status = parse_number(next_word(line, pos));
      if (prefix.empty() || !status || *status < 100 || *status > 599 ||
          !rest_of(line, pos).empty()) {
        return fail("expected \"load-answer <prefix> <http status>\"");
      }
      scenario.load_answers.push_back({prefix, static_cast<int>(*status)});
    } else if (directive == "script-result") {
      std::string json = next_word(line, pos);
      std::string contains = rest_of(line, pos);
      if (json.empty() || contains.empty()) return fail("expected \"script-result <json> <text>\"");
      // The line gives the answer before the text to look for, because the answer must be one word
      // and the text may hold spaces; the struct has them the other way round.
      scenario.script_results.push_back({contains, json});
    } else if (directive == "on-load") {
      PageAction action;
      action.prefix = next_word(line, pos);
      action.action = next_word(line, pos);
      // "after" must come before "once". With "once after 5 post 1" the action would be read as
      // "after", which is no known action, and the line is rejected.
      if (action.action == "after") {
        auto delay = parse_number(next_word(line, pos));
        if (!delay || *delay < 0) return fail("expected \"after <milliseconds>\"");
        action.delay_ms = static_cast<int>(*delay);
        action.action = next_word(line, pos);
      }
      if (action.action == "once") {
        action.once = true;
        action.action = next_word(line, pos);
      }
      action.argument = rest_of(line, pos);
      action.line = number;
      if (action.prefix.empty() || !known_action(action.action)) {
        return fail("expected \"on-load <prefix> [after <ms>] [once] <action> ...\"");
      }
      const bool bare = action.action == "close" || action.action == "back";
      // The two sides differ in exactly the accepted cases' opposites: "close now" has an argument
      // it must not have, and "post" alone lacks the one it needs.
      if (bare != action.argument.empty()) {
        return fail("\"" + action.action + "\" " +
                    (action.argument.empty() ? "needs an argument" : "takes no argument"));
      }
      if (action.action == "process-failed" && !parse_number(action.argument)) {
        return fail("expected \"process-failed <kind>\"");
      }
      scenario.page_actions.push_back(std::move(action));
    } else {
      return fail("unknown directive \"" + directive + "\"");
    }
  }
  return scenario;
}

// The whole text must match, not a part of it. With "a*c" on "abcc" the star first stands for
// nothing, then for "b", and when a "c" is left over it is stretched to "bc", which matches.
bool wildcard_match(const std::string& pattern, const std::string& text) {
  // Greedy matching with backtracking to the last '*'.
  std::size_t p = 0, t = 0, star = std::string::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string::npos) {
      // On a mismatch the last star takes one more character of the text and the rest of the
      // pattern starts again from there. Earlier stars never need another try.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// The cases go from the most complete reference to the least, so their order matters: "//host/x"
// also begins with "/" and must be caught before it.
std::string resolve_address(const std::string& base, const std::string& reference) {
  std::size_t colon = reference.find(':');
  std::size_t first_special = reference.find_first_of("/?#");
  if (colon != std::string::npos && colon < first_special) return reference;
  std::string origin = origin_of(base);
  if (reference.rfind("//", 0) == 0) return base.substr(0, base.find(':') + 1) + reference;
  if (!reference.empty() && reference[0] == '/') return origin + reference;
  std::string path = base.substr(origin.size());
  path = path.substr(0, path.find_first_of("?#"));
  if (!reference.empty() && reference[0] == '?') return origin + path + reference;
  if (!reference.empty() && reference[0] == '#') {
    return base.substr(0, base.find('#')) + reference;
  }
  // A relative path replaces what follows the last slash: "status.html" against "/dir/index.html"
  // gives "/dir/status.html". A base without a path counts as the root.
  std::size_t slash = path.rfind('/');
  std::string directory = slash == std::string::npos ? "/" : path.substr(0, slash + 1);
  return origin + directory + reference;
}

std::optional<std::string> find_invoke_key(const std::string& script) {
  static const std::string kStart = "const invokeKey = \"";
  std::size_t start = script.find(kStart);
  if (start == std::string::npos) return std::nullopt;
  start += kStart.size();
  std::size_t end = script.find("\";", start);
  if (end == std::string::npos) return std::nullopt;
  return script.substr(start, end - start);
}

std::optional<std::string> find_location_replace(const std::string& script) {
  static const std::string kStart = "location.replace(\"";
  std::size_t pos = script.find(kStart);
  if (pos == std::string::npos) return std::nullopt;
  std::string target;
  for (pos += kStart.size(); pos < script.size(); ++pos) {
    char c = script[pos];
    if (c == '"') return target;
    if (c != '\\') {
      target += c;
      continue;
    }
    if (++pos >= script.size()) break;
    switch (script[pos]) {
      case 'n':
        target += '\n';
        break;
      case 'r':
        target += '\r';
        break;
      case 't':
        target += '\t';
        break;
      case 'x':
      case 'u': {
        std::size_t digits = script[pos] == 'x' ? 2 : 4;
        auto value = parse_number("0x" + script.substr(pos + 1, digits));
        // Two or four hexadecimal digits must be there and something must follow them, since the
        // closing quote is still to come.
        if (!value || pos + digits >= script.size()) return std::nullopt;
        if (*value < 0x80) {
          target += static_cast<char>(*value);
        } else if (*value < 0x800) {
          target += static_cast<char>(0xC0 | (*value >> 6));
          target += static_cast<char>(0x80 | (*value & 0x3F));
        } else {
          target += static_cast<char>(0xE0 | (*value >> 12));
          target += static_cast<char>(0x80 | ((*value >> 6) & 0x3F));
          target += static_cast<char>(0x80 | (*value & 0x3F));
        }
        pos += digits;
        break;
      }
      default:
        target += script[pos];
    }
  }
  return std::nullopt;
}

// Order and duplicates are kept. "X-Policy: none" gives the pair "X-Policy" and "none"; a line
// without a colon is skipped, and a name with nothing after the colon gets an empty value.
std::vector<std::pair<std::string, std::string>> parse_header_lines(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> headers;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::size_t value = line.find_first_not_of(' ', colon + 1);
    headers.emplace_back(line.substr(0, colon),
                         value == std::string::npos ? std::string() : line.substr(value));
  }
  return headers;
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  // Read as unsigned, bytes from 0x80 up stay above the control characters and pass through
  // unescaped, so UTF-8 text stays readable in the log.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escape[5];
          std::snprintf(escape, sizeof escape, "\\x%02X", c);
          out += escape;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace cinderhold::shell::webview2::standin
