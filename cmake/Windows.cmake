# The Windows build (cmake/toolchain-mingw64.cmake, `make windows`): what differs from Linux.
#
# Dependencies come from the cache that tools/windows/configure fills and names on the command
# line (CURL_DIR, GTest_DIR, nlohmann_json_DIR); nothing is taken from the Linux system's headers
# or pkg-config files. Test programs run under Wine through tools/windows/wine-run.

# Unicode Win32 entry points everywhere; <windows.h> keeps its hands off std::min and std::max.
add_compile_definitions(UNICODE _UNICODE NOMINMAX _WIN32_WINNT=0x0A00 WINVER=0x0A00)

# The toolchain's own libraries (libgcc, libstdc++, winpthread) are linked in, so every program
# and DLL needs only the system's DLLs and what the launcher loads itself at run time.
add_link_options(-static -static-libgcc -static-libstdc++)

# Programs that run while building (ch-embed) are built for the build machine, in a project of
# their own inside this build folder.
include(ExternalProject)
set(CINDERHOLD_HOST_TOOLS ${CMAKE_BINARY_DIR}/host-tools)
ExternalProject_Add(host_tools
  SOURCE_DIR ${CMAKE_SOURCE_DIR}/cmake/host-tools
  BINARY_DIR ${CINDERHOLD_HOST_TOOLS}
  CMAKE_ARGS -G Ninja -DCMAKE_BUILD_TYPE=Release -DCINDERHOLD_SOURCE_DIR=${CMAKE_SOURCE_DIR}
  INSTALL_COMMAND ""
  BUILD_ALWAYS TRUE
  BUILD_BYPRODUCTS ${CINDERHOLD_HOST_TOOLS}/ch-embed
  USES_TERMINAL_BUILD FALSE)
add_executable(ch-embed IMPORTED GLOBAL)
set_target_properties(ch-embed PROPERTIES IMPORTED_LOCATION ${CINDERHOLD_HOST_TOOLS}/ch-embed)

# Test programs: each runs whole under Wine (one Wine process per program, not one per test case).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/tools/windows/wine-run)
