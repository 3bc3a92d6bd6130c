#include <windows.h>
// After windows.h:
#include <objbase.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <optional>
#include <string>

#include "base/diagnostics.h"
#include "os/children.h"
#include "os/children_windows.h"
#include "os/command_line.h"
#include "os/windows_error.h"
#include "os/windows_text.h"

namespace cinderhold::os {
namespace {

// The name of an entry: up to the first '=' after its first character (the system keeps entries
// such as "=C:=C:\games" whose names begin with '=').
std::wstring_view entry_name(std::wstring_view entry) {
  return entry.substr(0, entry.find(L'=', 1));
}

// COM for the calling thread while ShellExecuteW runs: handlers may be shell extensions.
class ComForThisThread {
 public:
  ComForThisThread()
      : initialised_(
            SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {
  }
  ~ComForThisThread() {
    if (initialised_) CoUninitialize();
  }
  ComForThisThread(const ComForThisThread&) = delete;
  ComForThisThread& operator=(const ComForThisThread&) = delete;

 private:
  bool initialised_;
};

// The registered command of the default handler of `address`'s scheme, when it is a program
// started with the address (such as `"C:\...\browser.exe" --single-argument %1`); nothing when
// the handler is reached otherwise (DDE, a delegate COM object) or the command has placeholders
// other than the address's.
std::optional<std::wstring> handler_command(const std::wstring& address) {
  const std::size_t colon = address.find(L':');
  if (colon == std::wstring::npos || colon == 0) return std::nullopt;
  const std::wstring scheme = address.substr(0, colon);
  auto query = [&scheme](ASSOCSTR what) -> std::optional<std::wstring> {
    DWORD size = 0;
    if (AssocQueryStringW(ASSOCF_NOTRUNCATE, what, scheme.c_str(), L"open", nullptr, &size) !=
            S_FALSE ||
        size <= 1) {
      return std::nullopt;
    }
    std::wstring text(size, L'\0');
    if (FAILED(AssocQueryStringW(ASSOCF_NOTRUNCATE, what, scheme.c_str(), L"open", text.data(),
                                 &size))) {
      return std::nullopt;
    }
    text.resize(wcsnlen(text.c_str(), text.size()));
    return text;
  };
  if (query(ASSOCSTR_DDECOMMAND) || query(ASSOCSTR_DELEGATEEXECUTE)) return std::nullopt;
  std::optional<std::wstring> command = query(ASSOCSTR_COMMAND);
  if (!command || command->empty()) return std::nullopt;
  // The address as one argument: what would split it or end a quoted one is percent-encoded, as
  // an address may have it anyway.
  std::wstring argument;
  for (wchar_t c : address) {
    if (c <= L' ' || c == L'"' || c == 0x7F) {
      wchar_t escaped[4];
      std::swprintf(escaped, 4, L"%%%02X", static_cast<unsigned>(c));
      argument += escaped;
    } else {
      argument += c;
    }
  }
  std::wstring line;
  bool placed = false;
  for (std::size_t at = 0; at < command->size(); ++at) {
    const wchar_t c = (*command)[at];
    if (c != L'%' || at + 1 == command->size()) {
      line += c;
      continue;
    }
    const wchar_t next = (*command)[++at];
    if (next == L'1' || next == L'L' || next == L'l') {
      line += argument;
      placed = true;
    } else if (next == L'%') {
      line += L'%';
    } else if (next == L'*' || (next >= L'2' && next <= L'9')) {
      // No further arguments.
    } else {
      return std::nullopt;
    }
  }
  if (!placed) return std::nullopt;
  return line;
}

}  // namespace

std::optional<std::wstring> environment_block(const Environment& environment, std::string& error) {
  std::vector<std::wstring> entries;
  for (const std::string& entry : environment) {
    auto wide = utf16_from_utf8(entry);
    if (!wide || entry.find('=', 1) == std::string::npos ||
        wide->find(L'\0') != std::wstring::npos) {
      error = base::format_message("the environment entry {} is malformed", {entry.substr(0, 64)});
      return std::nullopt;
    }
    entries.push_back(std::move(*wide));
  }
  std::stable_sort(
      entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
        std::wstring_view left = entry_name(a), right = entry_name(b);
        return CompareStringOrdinal(left.data(), static_cast<int>(left.size()), right.data(),
                                    static_cast<int>(right.size()), TRUE) == CSTR_LESS_THAN;
      });
  std::wstring block;
  for (const std::wstring& entry : entries) {
    block.append(entry);
    block.push_back(L'\0');
  }
  // An empty block is two NULs as well.
  if (entries.empty()) block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

unsigned long shell_execute_error(std::intptr_t answer) {
  switch (answer) {
    case 0:
    case SE_ERR_OOM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case SE_ERR_SHARE:
      return ERROR_SHARING_VIOLATION;
    case SE_ERR_ASSOCINCOMPLETE:
    case SE_ERR_NOASSOC:
      return ERROR_NO_ASSOCIATION;
    case SE_ERR_DDETIMEOUT:
    case SE_ERR_DDEFAIL:
    case SE_ERR_DDEBUSY:
      return ERROR_DDE_FAIL;
    case SE_ERR_DLLNOTFOUND:
      return ERROR_DLL_NOT_FOUND;
    default:
      // The rest (file or path not found, access denied, bad format) are Win32 codes already.
      return static_cast<unsigned long>(answer);
  }
}

namespace {

// Starts `line` (of `application`, or of the program the line names first when that is null) with
// `environment`, and lets it go.
base::Status start_process(const wchar_t* application, std::wstring& line,
                           const Environment& environment, DWORD flags) {
  std::string error;
  auto block = environment_block(environment, error);
  if (!block) return base::Status::error(error);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command line it is given.
  if (!CreateProcessW(application, line.data(), nullptr, nullptr, FALSE,
                      CREATE_UNICODE_ENVIRONMENT | flags, block->data(), nullptr, &startup,
                      &process)) {
    return base::Status::error(windows_error_text(GetLastError()));
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return base::Status::ok();
}

}  // namespace

base::Status open_with_default_handler(std::string_view address, const Environment& environment) {
  auto wide = utf16_from_utf8(address);
  if (!wide || wide->find(L'\0') != std::wstring::npos)
    return base::Status::error("not a valid address");
  // A handler registered as a program is started here with `environment`; ShellExecuteW would
  // give it the launcher's own.
  if (std::optional<std::wstring> command = handler_command(*wide)) {
    return start_process(nullptr, *command, environment, 0);
  }
  // Otherwise (DDE, a delegate object) the handler is usually a running program that is only told
  // the address, which ShellExecuteW knows how to reach.
  ComForThisThread com;
  auto answer = reinterpret_cast<std::intptr_t>(
      ShellExecuteW(nullptr, L"open", wide->c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (answer > 32) return base::Status::ok();
  return base::Status::error(windows_error_text(shell_execute_error(answer)));
}

base::Status start_detached(const std::string& executable,
                            const std::vector<std::string>& command_line,
                            const Environment& environment) {
  auto application = utf16_from_utf8(executable);
  if (!application || application->empty())
    return base::Status::error("the executable's path is not valid");
  auto line = quote_command_line(command_line.empty() ? std::vector{executable} : command_line);
  if (!line) return base::Status::error("the command line cannot be passed on Windows");
  auto wide_line = utf16_from_utf8(*line);
  if (!wide_line) return base::Status::error("the command line is not valid UTF-8");
  return start_process(application->c_str(), *wide_line, environment, CREATE_NEW_PROCESS_GROUP);
}

}  // namespace cinderhold::os
