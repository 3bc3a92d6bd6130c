// The running processes on Linux, read from /proc.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

#include "guard/guard.h"

namespace cinderhold::guard {
namespace {

// The whole file, or nothing when it cannot be read (the process has gone or is not ours to see).
std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string content{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (file.bad()) return std::nullopt;
  return content;
}

bool is_process_id(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(),
                                      [](unsigned char c) { return std::isdigit(c) != 0; });
}

// A process that has ended but is not yet reaped (zombie) or is being torn down runs nothing.
// The state letter follows the last ')' of /proc/PID/stat, after the command name.
bool has_ended(const std::filesystem::path& process) {
  std::optional<std::string> stat = read_file(process / "stat");
  if (!stat) return true;
  std::size_t close = stat->rfind(')');
  if (close == std::string::npos || close + 2 >= stat->size()) return false;
  char state = (*stat)[close + 2];
  return state == 'Z' || state == 'X' || state == 'x';
}

}  // namespace

std::vector<std::string> running_processes() {
  std::vector<std::string> names;
  std::error_code error;
  std::filesystem::directory_iterator entries("/proc", error);
  if (error) return names;
  for (auto entry = entries; entry != std::filesystem::directory_iterator();
       entry.increment(error)) {
    if (error) break;
    if (!is_process_id(entry->path().filename().string())) continue;
    if (has_ended(entry->path())) continue;
    std::optional<std::string> comm = read_file(entry->path() / "comm");
    if (!comm) continue;
    if (!comm->empty() && comm->back() == '\n') comm->pop_back();
    if (!comm->empty()) names.push_back(*comm);
    // Kernel threads have an empty command line; otherwise argv[0] ends at the first NUL.
    std::optional<std::string> command_line = read_file(entry->path() / "cmdline");
    if (!command_line || command_line->empty()) continue;
    std::string program(base_name(command_line->c_str()));
    if (!program.empty() && program != *comm) names.push_back(std::move(program));
  }
  return names;
}

}  // namespace cinderhold::guard
