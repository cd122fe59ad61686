// The scramble generator's state as a thread_local, for every build but the
// DLL's (scramble_state.h).
#include "password/scramble_state.h"

namespace {

thread_local std::uint32_t tScrambleState = 1;

}  // namespace

std::uint32_t LoadScrambleState() { return tScrambleState; }

void StoreScrambleState(std::uint32_t state) { tScrambleState = state; }
