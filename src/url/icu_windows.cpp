#include "url/icu_windows.h"

#include <windows.h>

namespace cinderhold::url::icu {
namespace {

using OpenFunction = UIDNA* (*)(std::uint32_t, UErrorCode*);
using CloseFunction = void (*)(UIDNA*);
using NameToAsciiFunction = std::int32_t (*)(const UIDNA*, const char*, std::int32_t, char*,
                                             std::int32_t, UIDNAInfo*, UErrorCode*);

// The system's ICU, loaded once for the life of the process (never unloaded: the IDNA processor
// opened from it lives as long).
struct SystemIcu {
  OpenFunction open = nullptr;
  CloseFunction close = nullptr;
  NameToAsciiFunction name_to_ascii = nullptr;
};

template <typename Function>
Function find(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

const SystemIcu& system_icu() {
  static const SystemIcu icu = [] {
    SystemIcu found;
    // Only the system folder: a DLL of that name beside the launcher or in the working folder
    // is never loaded.
    HMODULE module = LoadLibraryExW(L"icu.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return found;
    found.open = find<OpenFunction>(module, "uidna_openUTS46");
    found.close = find<CloseFunction>(module, "uidna_close");
    found.name_to_ascii = find<NameToAsciiFunction>(module, "uidna_nameToASCII_UTF8");
    if (!found.open || !found.close || !found.name_to_ascii) found = SystemIcu{};
    return found;
  }();
  return icu;
}

}  // namespace

UIDNA* uidna_openUTS46(std::uint32_t options, UErrorCode* status) {
  const SystemIcu& icu = system_icu();
  if (icu.open == nullptr) {
    *status = U_MISSING_RESOURCE_ERROR;
    return nullptr;
  }
  return icu.open(options, status);
}

void uidna_close(UIDNA* idna) {
  if (idna != nullptr && system_icu().close != nullptr) system_icu().close(idna);
}

std::int32_t uidna_nameToASCII_UTF8(const UIDNA* idna, const char* name, std::int32_t length,
                                    char* dest, std::int32_t capacity, UIDNAInfo* info,
                                    UErrorCode* status) {
  const SystemIcu& icu = system_icu();
  if (icu.name_to_ascii == nullptr) {
    *status = U_MISSING_RESOURCE_ERROR;
    return 0;
  }
  return icu.name_to_ascii(idna, name, length, dest, capacity, info, status);
}

}  // namespace cinderhold::url::icu
