// A library that another test library imports (library_user_windows.cpp).
extern "C" __declspec(dllexport) int library_dependency_answer() {
  return 42;
}
