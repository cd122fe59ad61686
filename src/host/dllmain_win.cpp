// The library's load and unload handler. The C runtime's own entry point runs
// first and fails the load if it cannot initialise. The library's one piece
// of per-thread data, the scramble generator's state, lives in a thread-local
// storage slot: taken here at process attach (a load without a free slot
// fails), given back when the library is unloaded. A thread's state is the
// slot's value itself, so thread detach has nothing to release.
#include <windows.h>

#include "password/scramble_state.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD reason, LPVOID reserved) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            return AttachScrambleState() ? TRUE : FALSE;
        case DLL_PROCESS_DETACH:
            // Only when the library is unloaded (FreeLibrary, reserved null):
            // when the process ends, the slot ends with it, and freeing it
            // then touches threads that are already gone (under Wine an
            // access violation that kills the ending process).
            if (reserved == nullptr) DetachScrambleState();
            break;
        default:
            break;
    }
    return TRUE;
}
