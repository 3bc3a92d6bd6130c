// A Windows command line from an argument list: the one string that CreateProcessW takes and that
// the started program splits again (CommandLineToArgvW, the C runtime's own parser).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace cinderhold::os {

// The arguments (program name first), each quoted only where needed, so that the program's parser
// gives them back unchanged. The program name has no escapes in that parser: absent when it holds
// a double quote. Absent also when any argument holds a NUL character.
std::optional<std::string> quote_command_line(const std::vector<std::string>& arguments);

}  // namespace cinderhold::os
