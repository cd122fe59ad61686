// The variable table the service hands the exports: room for the variables
// of one call, value slots as wide as the exports read, wiped when the call
// is done. The tool's --hex output runs the export on one too.
#pragma once

#include <cstdint>

#include "common/secure_wipe.h"
#include "host/script_call_block.h"
#include "host/script_vars.h"

struct ServiceTable {
    static constexpr std::uint32_t kVariables = 4;
    static constexpr std::uint32_t kNameWidth = 16;

    char names[kVariables][kNameWidth] = {};
    char values[kVariables][kScriptValueSize] = {};
    ScriptCallBlock block = {};

    ServiceTable() {
        block.varCapacity = kVariables;
        block.nameSlotSize = kNameWidth;
        block.valueSlotSize = kScriptValueSize;
        block.nameSlots = &names[0][0];
        block.valueSlots = &values[0][0];
    }
    ServiceTable(const ServiceTable&) = delete;
    ServiceTable& operator=(const ServiceTable&) = delete;
    ~ServiceTable() {
        SecureWipe(names);
        SecureWipe(values);
    }
};
