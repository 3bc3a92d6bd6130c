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

# The resource script (icon, version information, manifest) with this build's name and version;
# the product name and identifier are read from the build constants, so they have one source.
enable_language(RC)
file(STRINGS ${CMAKE_SOURCE_DIR}/src/config/config.h.in name_line REGEX "kProductName = \"")
string(REGEX REPLACE ".*kProductName = \"([^\"]*)\".*" "\\1" CINDERHOLD_PRODUCT_NAME "${name_line}")
file(STRINGS ${CMAKE_SOURCE_DIR}/src/config/config.h.in identifier_line REGEX "kAppIdentifier = \"")
string(REGEX REPLACE ".*kAppIdentifier = \"([^\"]*)\".*" "\\1" CINDERHOLD_APP_IDENTIFIER
       "${identifier_line}")
set(CINDERHOLD_COMPANY "Kestrelworks")
set(CINDERHOLD_FILE_VERSION_DOTS
    "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
set(CINDERHOLD_FILE_VERSION_COMMAS
    "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
set(CINDERHOLD_ICON ${CMAKE_SOURCE_DIR}/resources/cinderhold.ico)
set(CINDERHOLD_MANIFEST ${CMAKE_BINARY_DIR}/resources/cinderhold.manifest)
configure_file(${CMAKE_SOURCE_DIR}/resources/windows/cinderhold.manifest.in ${CINDERHOLD_MANIFEST}
               @ONLY)
# Programs that show the launcher's windows add this to their sources.
set(CINDERHOLD_WINDOWS_RESOURCES ${CMAKE_BINARY_DIR}/resources/cinderhold.rc)
configure_file(${CMAKE_SOURCE_DIR}/resources/windows/cinderhold.rc.in
               ${CINDERHOLD_WINDOWS_RESOURCES} @ONLY)
# windres knows nothing of the icon and manifest it includes: a change to either rebuilds it.
set_source_files_properties(${CINDERHOLD_WINDOWS_RESOURCES} PROPERTIES
                            OBJECT_DEPENDS "${CINDERHOLD_ICON};${CINDERHOLD_MANIFEST}")

# Microsoft's WebView2 SDK, the NuGet package that tools/windows/fetch-webview2-sdk unpacks into
# the cache (tools/windows/configure names it): WebView2.h for the backend and the stand-in engine,
# and the x64 WebView2Loader.dll that ships beside the launcher. Its headers are the system's, so
# its own pragmas raise no warnings.
set(WEBVIEW2_SDK_DIR "" CACHE PATH "The unpacked Microsoft.Web.WebView2 package")
if(NOT EXISTS "${WEBVIEW2_SDK_DIR}/build/native/include/WebView2.h")
  message(FATAL_ERROR "WEBVIEW2_SDK_DIR (${WEBVIEW2_SDK_DIR}) holds no build/native/include/WebView2.h: "
                      "run tools/windows/fetch-webview2-sdk")
endif()
add_library(webview2_sdk INTERFACE)
target_include_directories(webview2_sdk SYSTEM INTERFACE ${WEBVIEW2_SDK_DIR}/build/native/include
                                                         ${CMAKE_SOURCE_DIR}/cmake/mingw-include)
set(WEBVIEW2_LOADER ${WEBVIEW2_SDK_DIR}/build/native/x64/WebView2Loader.dll)
