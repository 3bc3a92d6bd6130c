// shortcut_probe LINK: prints the shortcut's target and its application user model ID, one per
// line ("target: ...", "app id: ..."; the ID line says "app id: (none)" when the shortcut has
// none). shortcut_probe LINK --set ID: gives the shortcut that ID first, through the same
// interfaces the setup uses, and prints each call's result: whether this system can store one.
#include <windows.h>
// windows.h first: the shell's headers need its types.
#include <objbase.h>
#include <propkey.h>
#include <propvarutil.h>
#include <shobjidl.h>

#include <cstdio>
#include <string>

#include "os/windows_text.h"

namespace {

template <typename Interface>
struct Released {
  Interface* pointer = nullptr;
  ~Released() {
    if (pointer != nullptr) pointer->Release();
  }
};

int fail(const char* what, HRESULT result) {
  std::printf("%s failed: 0x%08lX\n", what, static_cast<unsigned long>(result));
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2 && !(argc == 4 && std::wstring(argv[2]) == L"--set")) {
    std::fprintf(stderr, "usage: shortcut_probe LINK [--set ID]\n");
    return 2;
  }
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  Released<IShellLinkW> link;
  HRESULT result = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                    reinterpret_cast<void**>(&link.pointer));
  if (FAILED(result)) return fail("CoCreateInstance(ShellLink)", result);
  Released<IPersistFile> file;
  result = link.pointer->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file.pointer));
  if (FAILED(result)) return fail("QueryInterface(IPersistFile)", result);
  result = file.pointer->Load(argv[1], argc == 4 ? STGM_READWRITE : STGM_READ);
  if (FAILED(result)) return fail("Load", result);
  Released<IPropertyStore> store;
  HRESULT store_result =
      link.pointer->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(&store.pointer));

  if (argc == 4) {
    if (FAILED(store_result)) return fail("QueryInterface(IPropertyStore)", store_result);
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_LPWSTR;
    value.pwszVal = argv[3];
    result = store.pointer->SetValue(PKEY_AppUserModel_ID, value);
    std::printf("SetValue: 0x%08lX\n", static_cast<unsigned long>(result));
    result = store.pointer->Commit();
    std::printf("Commit: 0x%08lX\n", static_cast<unsigned long>(result));
    result = file.pointer->Save(nullptr, TRUE);
    std::printf("Save: 0x%08lX\n", static_cast<unsigned long>(result));
  }

  wchar_t target[MAX_PATH] = L"";
  result = link.pointer->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH);
  if (FAILED(result)) return fail("GetPath", result);
  std::printf("target: %s\n", cinderhold::os::utf8_from_utf16(target).c_str());
  if (FAILED(store_result)) return fail("QueryInterface(IPropertyStore)", store_result);
  PROPVARIANT id;
  PropVariantInit(&id);
  result = store.pointer->GetValue(PKEY_AppUserModel_ID, &id);
  if (FAILED(result)) return fail("GetValue(AppUserModel.ID)", result);
  if (id.vt == VT_LPWSTR && id.pwszVal != nullptr) {
    std::printf("app id: %s\n", cinderhold::os::utf8_from_utf16(id.pwszVal).c_str());
  } else {
    std::printf("app id: (none)\n");
  }
  PropVariantClear(&id);
  CoUninitialize();
  return 0;
}
