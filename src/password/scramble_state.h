// Where the scramble generator keeps its state: one per thread. Natively and
// in the Windows programs that is a thread_local of the language
// (scramble_state.cpp); the DLL keeps it in a Win32 thread-local storage slot
// (scramble_state_win.cpp), so that it links no threading library: the
// compiler's thread_local needs one there.
#pragma once

#include <cstdint>

// The calling thread's state; 1 when the thread has stored none.
std::uint32_t LoadScrambleState();
void StoreScrambleState(std::uint32_t state);

// The DLL's slot: taken when the library is loaded (false when no slot is
// free, which fails the load) and given back when it is unloaded.
bool AttachScrambleState();
void DetachScrambleState();
