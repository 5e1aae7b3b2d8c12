// The owner of a WinHTTP handle over the imported WinHttpCloseHandle, for the WinHTTP
// clients of the tests and the benchmarks, which link winhttp. (The program binds
// WinHTTP at run time and owns its handles through winhttp_win.h.)
#pragma once

#include "handle_win.h"

#include <windows.h>

#include <winhttp.h>

namespace velmora::win {

using unique_hinternet =
    unique_any<HINTERNET, decltype(&::WinHttpCloseHandle), ::WinHttpCloseHandle>;

} // namespace velmora::win
