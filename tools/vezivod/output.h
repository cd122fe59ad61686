// Standard output for what the commands print, which may be a secret (a
// password, a key's blocks, a scrambled password). The bytes go out through
// a buffer of the tool's own, wiped as soon as they are written, and never
// through the C library's stream buffer, which is freed without a wipe.
#pragma once

#include <cstddef>

namespace vezivod {

// Writes bytes to standard output at once (after anything the C library's
// stream still holds). A failed write shows at the end: FinishOutput checks
// OutputError.
void WriteOut(const char* bytes, std::size_t size);

// Formats as printf does, through a wiped buffer; at most 1023 bytes a call.
void PrintOut(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// The error number of the first write that failed, 0 when none did.
int OutputError();

}  // namespace vezivod
