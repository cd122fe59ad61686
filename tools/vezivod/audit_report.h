// The verdicts audit gives a stored value, for callers that compare them
// without printing (the Windows tests hold a file's verdicts to those of the
// registry an import leaves).
#pragma once

#include <cstddef>

#include "password/password_format.h"
#include "reg_file.h"

namespace vezivod {

enum class AuditVerdict : unsigned char { kOk, kNone, kWeak, kUnsure, kBroken };

// The verdict audit prints for value.
AuditVerdict JudgeStoredValue(const RegValue& value);

// Whether a verdict says the value is safe: every character checked, or no
// password accepted at all. Exit status 0 (3 when no value accepts any)
// stands for these alone.
inline bool IsSafeVerdict(AuditVerdict verdict) {
    return verdict == AuditVerdict::kOk || verdict == AuditVerdict::kNone;
}

// How many passwords of kept.length characters match, as a product of
// powers ("4^11", "4^8 x 3 x 255^2"), for audit and verify.
void FormatMatchingCount(const PasswordKept& kept, char* text, std::size_t size);

}  // namespace vezivod
