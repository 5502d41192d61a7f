// The DLL's load and unload notifications. The library keeps no state that
// needs them: configuration exists only once the client sets a directory.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}
