// The running processes on Windows, from a Toolhelp snapshot of the system's processes.
#include <windows.h>
// tlhelp32.h needs windows.h first.
#include <tlhelp32.h>

#include <memory>
#include <string_view>

#include "guard/guard.h"

namespace cinderhold::guard {
namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// Unpaired surrogates, which Windows allows in file names, become U+FFFD.
std::string utf8_from_utf16(std::wstring_view text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string result(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), length, result.data(), size, nullptr, nullptr);
  return result;
}

}  // namespace

std::vector<std::string> running_processes() {
  std::vector<std::string> names;
  HANDLE raw = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (raw == INVALID_HANDLE_VALUE) return names;
  UniqueHandle snapshot(raw);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry)) {
    // The file name alone on Windows; the base name keeps it so should a full path ever come.
    std::string program = utf8_from_utf16(entry.szExeFile);
    std::string_view file = base_name(program);
    if (!file.empty()) names.emplace_back(file);
  }
  return names;
}

}  // namespace cinderhold::guard
