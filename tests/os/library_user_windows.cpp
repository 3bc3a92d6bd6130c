// A library that imports another (library_dependency_windows.cpp): it loads only where the
// system finds that one.
extern "C" __declspec(dllimport) int library_dependency_answer();

extern "C" __declspec(dllexport) int library_user_answer() {
  return library_dependency_answer();
}
