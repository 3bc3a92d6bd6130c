// The WebView2 SDK's header includes <EventToken.h>; mingw-w64 ships the same declarations in
// lower case. Only the Windows cross build puts this folder on its include path.
#pragma once
#include <eventtoken.h>
