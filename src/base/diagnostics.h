// The launcher's only diagnostics: single lines on the standard error stream, made from message
// formats with {} placeholders.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace cinderhold::base {

// Replaces each "{}" in `format`, left to right, with the next value; surplus placeholders stay.
std::string format_message(std::string_view format, std::initializer_list<std::string_view> values);

// Writes `line` and a line feed to standard error in one write, so lines from threads never mix.
void report(std::string_view line);

// Writes the text with the calling thread's name to standard error and aborts the process at once,
// without clean-up.
[[noreturn]] void fatal(std::string_view text);

}  // namespace cinderhold::base
