#include <cstdio>

#include "tools/common/code_page.h"

#include "registry_read.h"

namespace vezivod {

RegistryRead ReadStoredPasswords(RegValue* master, RegValue* access, char* message, std::size_t size) {
    master->state = RegValueState::kAbsent;
    access->state = RegValueState::kAbsent;
    std::snprintf(message, size, "no registry here");
    return RegistryRead::kNoRegistry;
}

unsigned MachineAnsiCodePage() { return kNativeDefaultCodePage; }

}  // namespace vezivod
