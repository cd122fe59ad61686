// The stack protector's guard word, drawn when the image loads, before
// libssp's own constructor would draw it: libssp asks a CryptoAPI provider
// (CryptAcquireContext loads rsaenh.dll and reads its registry keys), which
// under Wine made every load of a DLL 20 ms slower, and NSIS loads its
// plugin for every call. RtlGenRandom gives the same random bytes without a
// provider. libssp draws the guard itself only while it is still 0, so
// should this fail, libssp's way still runs.
#include <windows.h>

#include <ntsecapi.h>

extern "C" void* __stack_chk_guard;  // libssp's

namespace {

// Runs before every constructor of default priority, libssp's among them.
// Unprotected: the guard changes while it runs.
__attribute__((constructor(101), no_stack_protector, used)) void DrawStackGuard() {
    RtlGenRandom(&__stack_chk_guard, sizeof(__stack_chk_guard));
}

}  // namespace
