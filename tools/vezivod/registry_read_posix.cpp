/*
 * Stands in for the registry where there is none: reads and writes both return kNoRegistry with
 * the message "no registry here", and a read leaves both values kAbsent.
 */
#include "registry_read.h"

#include <cstdio>

namespace vezivod {

RegistryRead ReadStoredPasswords(RegistryView /*view*/, RegValue* master, RegValue* access, char* message,
                                 std::size_t size) {
    // Only state is set; length, bytes and the other fields keep whatever the caller left in them.
    master->state = RegValueState::kAbsent;
    access->state = RegValueState::kAbsent;
    std::snprintf(message, size, "no registry here");
    return RegistryRead::kNoRegistry;
}

bool RegistryHasTwoViews() { return false; }

RegistryRead WriteStoredPasswords(RegistryView /*view*/, const StoredValueWrite& /*master*/,
                                  const StoredValueWrite& /*access*/, char* message, std::size_t size) {
    // Nothing is written, and neither StoredValueWrite is read.
    std::snprintf(message, size, "no registry here");
    return RegistryRead::kNoRegistry;
}

}  // namespace vezivod
