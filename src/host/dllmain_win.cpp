// The library's load and unload handler. The C runtime's own entry point runs
// first and fails the load if it cannot initialise. The library's one piece
// of per-thread data, the scramble generator's state, lives in a thread-local
// storage slot: taken here at process attach (a load without a free slot
// fails), given back at process detach. A thread's state is the slot's value
// itself, so thread detach has nothing to release.
#include <windows.h>

#include "password/scramble_state.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD reason, LPVOID /*reserved*/) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            return AttachScrambleState() ? TRUE : FALSE;
        case DLL_PROCESS_DETACH:
            DetachScrambleState();
            break;
        default:
            break;
    }
    return TRUE;
}
