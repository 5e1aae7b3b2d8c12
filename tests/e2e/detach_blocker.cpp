// A DLL whose detach code never ends, loaded into velmora.exe by the end-to-end driver
// (probe inject): the state of a DLL whose detach waits for a lock that a thread held
// when the process's exit ended it, as can happen inside WinHTTP or Schannel when an
// exchange is cut off. A process that ends by ExitProcess runs this code and hangs in it.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID exiting) {
    // Not when it is unloaded by FreeLibrary (exiting is null then): only at the exit.
    if (reason == DLL_PROCESS_DETACH && exiting != nullptr) {
        for (;;) {
            ::Sleep(INFINITE);
        }
    }
    return TRUE;
}
