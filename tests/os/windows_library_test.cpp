// The launcher's rule for loading libraries on Windows, with two small libraries of the test's own:
// os_library_user.dll imports os_library_dependency.dll. A library of the launcher's folder and
// what it imports come from that library's folder and the system folder, never from the current
// folder; once the process's default directories are set, a bare name is not looked for in the
// current folder either.
#include "os/windows_library.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

namespace cinderhold::os {
namespace {

namespace fs = std::filesystem;

constexpr const wchar_t* kUser = L"os_library_user.dll";
constexpr const wchar_t* kDependency = L"os_library_dependency.dll";

class OwnLibrary : public ::testing::Test {
 protected:
  // A folder of each test's own: a library that a test loaded may stay mapped until the process
  // ends, so no test removes another's.
  void SetUp() override {
    start_folder_ = fs::current_path();
    fs::path root = fs::path(::testing::TempDir()) /
                    ("own-library-" +
                     std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    own_ = root / "own";
    current_ = root / "current";
    fs::remove_all(root);
    fs::create_directories(own_);
    fs::create_directories(current_);
    fs::current_path(current_);
  }
  void TearDown() override { fs::current_path(start_folder_); }

  void place(const wchar_t* library, const fs::path& folder) {
    fs::copy_file(fs::path(OS_TEST_LIBRARIES) / library, folder / library,
                  fs::copy_options::overwrite_existing);
  }

  // Loads, calls through to the dependency and unloads, so that the next case starts with
  // neither library loaded; false when the library did not load.
  static bool loads_and_answers(HMODULE module) {
    if (module == nullptr) return false;
    using Answer = int();
    auto* answer = reinterpret_cast<Answer*>(
        reinterpret_cast<void*>(GetProcAddress(module, "library_user_answer")));
    bool answered = answer != nullptr && answer() == 42;
    FreeLibrary(module);
    return answered;
  }

  fs::path own_;      // the library's own folder
  fs::path current_;  // the current folder
  fs::path start_folder_;
};

TEST_F(OwnLibrary, ImportsComeFromTheLibrarysFolderNeverTheCurrentOne) {
  place(kUser, own_);
  place(kDependency, current_);
  EXPECT_FALSE(loads_and_answers(load_own_library(own_ / kUser)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));

  place(kDependency, own_);
  EXPECT_TRUE(loads_and_answers(load_own_library(own_ / kUser)));
  // A path relative to the current folder is made absolute first.
  EXPECT_TRUE(loads_and_answers(load_own_library(fs::path("..") / "own" / kUser)));
}

TEST_F(OwnLibrary, WithTheDefaultDirectoriesSetABareNameSkipsTheCurrentFolder) {
  place(kUser, current_);
  place(kDependency, current_);
  ASSERT_TRUE(set_default_dll_directories());
  EXPECT_FALSE(loads_and_answers(LoadLibraryW(kUser)));
  EXPECT_TRUE(loads_and_answers(load_own_library(current_ / kUser)));
}

}  // namespace
}  // namespace cinderhold::os
