// The engine's loader: taken from a given folder only, its entry resolved, and the texts of the
// missing runtime. The folders come from the environment (see CMakeLists.txt).
#include "shell/webview2/engine_loader.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "os/windows_error.h"
#include "os/windows_text.h"

namespace cinderhold::shell::webview2 {
namespace {

// An unset variable and a value that does not convert from UTF-8 both give an empty folder, so
// callers assert that it is not empty before they use it.
std::wstring folder_from_environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::wstring() : os::utf16_from_utf8(value).value_or(L"");
}

TEST(EngineLoader, ResolvesTheEntryOfTheLoaderInTheGivenFolder) {
  std::wstring folder = folder_from_environment("CINDERHOLD_TEST_LOADER_WITH_ENTRY");
  ASSERT_FALSE(folder.empty());
  base::Result<std::unique_ptr<EngineLoader>> loader = EngineLoader::load(folder);
  ASSERT_TRUE(loader) << loader.message();
  // Fatal on failure, since the next line calls through this pointer.
  ASSERT_NE((*loader)->create_environment(), nullptr);
  // Null arguments are enough here: the test library's entry ignores them and returns
  // ERROR_FILE_NOT_FOUND as an HRESULT, which must be recognised as a missing runtime.
  HRESULT result = (*loader)->create_environment()(nullptr, nullptr, nullptr, nullptr);
  EXPECT_TRUE(is_runtime_missing(result));
}

TEST(EngineLoader, SaysWhatIsMissing) {
  struct Case {
    const char* folder_variable;
    const char* expected;
  };
  // Each message must name both what is missing and the folder that was searched. Both are looked
  // for as substrings, so the wording around them is free to change.
  for (const Case& test :
       {Case{"CINDERHOLD_TEST_LOADER_ABSENT", "WebView2Loader.dll is missing"},
        Case{"CINDERHOLD_TEST_LOADER_WITHOUT_ENTRY",
             "WebView2Loader.dll has no CreateCoreWebView2EnvironmentWithOptions"}}) {
    std::wstring folder = folder_from_environment(test.folder_variable);
    ASSERT_FALSE(folder.empty()) << test.folder_variable;
    base::Result<std::unique_ptr<EngineLoader>> failure = EngineLoader::load(folder);
    EXPECT_FALSE(failure) << test.folder_variable;
    EXPECT_NE(failure.message().find(test.expected), std::string::npos) << failure.message();
    EXPECT_NE(failure.message().find(os::utf8_from_utf16(folder)), std::string::npos)
        << failure.message();
  }
}

TEST(EngineLoader, NeverTakesALoaderFromTheSearchPath) {
  // The current folder holds a loader with the entry; the executable's own folder does not.
  std::wstring with_entry = folder_from_environment("CINDERHOLD_TEST_LOADER_WITH_ENTRY");
  ASSERT_FALSE(with_entry.empty());
  // The current folder and the SetDllDirectoryW folder both belong to the system's DLL search, so
  // loading by bare name could find the library there, and the load below would succeed.
  ASSERT_TRUE(SetCurrentDirectoryW(with_entry.c_str()));
  ASSERT_TRUE(SetDllDirectoryW(with_entry.c_str()));
  base::Result<std::unique_ptr<EngineLoader>> failure = EngineLoader::load();
  EXPECT_FALSE(failure);
  // The message naming the executable's folder shows that load() without an argument looked there.
  EXPECT_NE(failure.message().find(os::utf8_from_utf16(executable_folder())), std::string::npos)
      << failure.message();
  // Null restores the default DLL search order, which is process-wide and would otherwise carry
  // over to later tests.
  SetDllDirectoryW(nullptr);
}

TEST(EngineLoader, ExecutableFolderHoldsThisProgram) {
  std::wstring folder = executable_folder();
  ASSERT_FALSE(folder.empty());
  // Callers add the separator themselves, as the prefix check below does.
  EXPECT_NE(folder.back(), L'\\');
  wchar_t path[MAX_PATH];
  ASSERT_NE(GetModuleFileNameW(nullptr, path, MAX_PATH), 0u);
  // rfind from position 0 can match only at the start, so this is a prefix test. The added
  // backslash keeps a folder C:\app from matching C:\apple\x.exe.
  EXPECT_EQ(std::wstring(path).rfind(folder + L"\\", 0), 0u);
}

TEST(EngineLoader, TheMissingRuntimeTextNamesTheRuntimeAndWhereToGetIt) {
  // ERROR_FILE_NOT_FOUND is 2, which HRESULT_FROM_WIN32 turns into the 0x80070002 expected in the
  // text.
  std::string text = runtime_missing_text(
      "Cinderhold", environment_failure_reason(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)));
  EXPECT_EQ(text,
            "Cinderhold failed to start: it needs the Microsoft Edge WebView2 Runtime, and it is "
            "not installed (0x80070002). Get the WebView2 Runtime from "
            "https://developer.microsoft.com/microsoft-edge/webview2/ and start Cinderhold again.");
  EXPECT_EQ(text.find('\n'), std::string::npos);

  std::string other = environment_failure_reason(E_ACCESSDENIED);
  // Only the opening and the code are compared, because the system's description between them
  // depends on the display language.
  EXPECT_EQ(other.rfind("it could not be started: ", 0), 0u) << other;
  EXPECT_NE(other.find("(0x80070005)"), std::string::npos) << other;
  EXPECT_FALSE(is_runtime_missing(E_ACCESSDENIED));
}

// The folder in UTF-8 as given, the system's text and the code, on one line; the engine's default
// folder when the launcher named none.
TEST(EngineLoader, TheDataFolderTextNamesTheFolderAndWhyItCannotBeUsed) {
  const std::string folder = "C:\\Users\\Zoë\\AppData\\Local\\com.kestrelworks.cinderhold";
  const std::string text = data_folder_text("Cinderhold", folder, E_ACCESSDENIED);
  // E_ACCESSDENIED is ERROR_ACCESS_DENIED (5) as an HRESULT, 0x80070005. Taking the expected
  // description from the system keeps the comparison exact in any language, and the ë in the
  // folder shows that non-ASCII names come through unchanged.
  EXPECT_EQ(text, "Cinderhold cannot start: its data folder " + folder + " cannot be used (" +
                      os::windows_error_text(ERROR_ACCESS_DENIED) +
                      ", 0x80070005). Check that you may write to it.");
  EXPECT_EQ(text.find('\n'), std::string::npos);
  // The match stops at the opening bracket, so the reason given for E_UNEXPECTED is not pinned
  // down here.
  EXPECT_NE(data_folder_text("Cinderhold", "", E_UNEXPECTED)
                .find("its data folder (the web engine's default) cannot be used ("),
            std::string::npos);
}

}  // namespace
}  // namespace cinderhold::shell::webview2
