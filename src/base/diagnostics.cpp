#include "base/diagnostics.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace cinderhold::base {

std::string format_message(std::string_view format,
                           std::initializer_list<std::string_view> values) {
  std::string out;
  out.reserve(format.size() + 64);
  auto next = values.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '{' && i + 1 < format.size() && format[i + 1] == '}' && next != values.end()) {
      out.append(*next++);
      ++i;
    } else {
      out.push_back(format[i]);
    }
  }
  return out;
}

void report(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t written = ::write(STDERR_FILENO, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

void fatal(std::string_view text) {
  char name[32] = "unnamed";
  pthread_getname_np(pthread_self(), name, sizeof name);
  if (name[0] == '\0') std::strcpy(name, "unnamed");  // Windows' main thread has no name
  report(format_message("fatal error in thread '{}': {}", {name, text}));
#ifdef _WIN32
  // The code abort() gives on Windows, without the C runtime's message box (which would wait for
  // a click that a program without a console never gets).
  std::_Exit(3);
#else
  std::abort();
#endif
}

}  // namespace cinderhold::base
