// The DLL's scramble generator state: the value of one thread-local storage
// slot, taken at process attach and freed at process detach (DllMain).
//
// The state is the slot's value itself, not a pointer to memory of the
// thread's, so a thread leaves nothing behind to free when it ends and
// nothing can fail after the load. A slot reads 0 in every thread until the
// thread stores into it, threads that were running before the load
// included; the value is kept XORed with the first state, 1, so that 0
// reads as 1.
#include <windows.h>

#include <cstdint>

#include "password/scramble_state.h"

namespace {

constexpr std::uint32_t kFirstState = 1;

DWORD gSlot = TLS_OUT_OF_INDEXES;

}  // namespace

bool AttachScrambleState() {
    gSlot = TlsAlloc();
    return gSlot != TLS_OUT_OF_INDEXES;
}

void DetachScrambleState() {
    // Also called after an attach that failed.
    if (gSlot == TLS_OUT_OF_INDEXES) return;
    TlsFree(gSlot);
    gSlot = TLS_OUT_OF_INDEXES;
}

std::uint32_t LoadScrambleState() {
    // TlsGetValue clears the thread's last error; the host's stays as it was.
    const DWORD lastError = GetLastError();
    const auto value = reinterpret_cast<std::uintptr_t>(TlsGetValue(gSlot));
    SetLastError(lastError);
    return static_cast<std::uint32_t>(value) ^ kFirstState;
}

void StoreScrambleState(std::uint32_t state) {
    TlsSetValue(gSlot, reinterpret_cast<LPVOID>(static_cast<std::uintptr_t>(state ^ kFirstState)));
}
