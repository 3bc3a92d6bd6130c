# The Win32 side of the Windows web-view backend: the event-loop dispatcher, the top-level windows
# and the engine's loader. Included by src/shell/CMakeLists.txt for Windows builds.
add_library(ch_shell_webview2_host STATIC ${CMAKE_CURRENT_LIST_DIR}/ui_thread.cpp
                                          ${CMAKE_CURRENT_LIST_DIR}/top_window.cpp
                                          ${CMAKE_CURRENT_LIST_DIR}/engine_loader.cpp)
target_link_libraries(ch_shell_webview2_host PUBLIC ch_shell user32 gdi32)
