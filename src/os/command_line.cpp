#include "os/command_line.h"

namespace cinderhold::os {
namespace {

bool needs_quotes(const std::string& argument) {
  return argument.empty() || argument.find_first_of(" \t\n\v\"") != std::string::npos;
}

// A quoted argument: backslashes count only before a double quote (where each one is doubled and
// the quote escaped) and before the closing quote (doubled).
void append_quoted(std::string& line, const std::string& argument) {
  line.push_back('"');
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') backslashes = 2 * backslashes + 1;
    line.append(backslashes, '\\');
    backslashes = 0;
    line.push_back(c);
  }
  line.append(2 * backslashes, '\\');
  line.push_back('"');
}

}  // namespace

std::optional<std::string> quote_command_line(const std::vector<std::string>& arguments) {
  std::string line;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument.find('\0') != std::string::npos) return std::nullopt;
    if (i > 0) line.push_back(' ');
    if (!needs_quotes(argument)) {
      line.append(argument);
      continue;
    }
    if (i > 0) {
      append_quoted(line, argument);
      continue;
    }
    // The program name ends at the next quote when quoted, at the next blank otherwise.
    if (argument.find('"') != std::string::npos) return std::nullopt;
    line.append("\"" + argument + "\"");
  }
  return line;
}

}  // namespace cinderhold::os
