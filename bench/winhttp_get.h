// WinHTTP GETs for the footprint benchmark's baselines: the plainest use of the system's
// HTTPS client, through the proxy that HTTPS_PROXY names when it is set.
#pragma once

#include <windows.h>

#include <winhttp.h>

#include <string>

namespace velmora::bench {

// A session with HTTPS_PROXY's proxy (or none); null when WinHTTP refuses one.
HINTERNET openSession();

// Sends `count` GETs of `url` one after another on `session`, so that the connection may
// be kept open and reused between them, and reads each answer's body to its end. False
// when the address is not one or a request got no answer.
bool get(HINTERNET session, const std::wstring& url, int count);

// Sends `count` GETs of `url` on `session`, `gapMs` apart, whatever each one meets (an
// error, a stall that the session's time-outs end), as a long-running client would;
// returns how many were answered, or -1 when the address is not one.
int getEach(HINTERNET session, const std::wstring& url, int count, int gapMs);

} // namespace velmora::bench
