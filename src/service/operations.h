// The operations, one row each, and every name a host gives them: the DLL's
// export and its ordinal, the result variable the export sets, the NSIS
// plugin's function, the custom action's entry with the properties it reads
// and sets, and the lines that are the operation's own. The hosts' lists are
// built from this table or checked against it: the plugin's and the
// actions' entries and qvhost's exports at compile time (a name missing
// here stops the build), the .def files by service_tests
// (OperationTable.*), which parse them. Adding an operation: a row here,
// its function in service.h, then whatever the compiler and those tests name.
#pragma once

#include <cstddef>

enum class OperationId {
    kCloseProductWindow,
    kCloseRegedit,
    kLogoff,
    kCleanStartup,
    kFlush,
    kCheckPassword,
    kClearRunKeys,
    kEncrypt,
    kDecrypt,
    kEncryptData,
    kDecryptUnverified,
};

// A property a custom action reads. An empty property is refused when it is
// required: for a key or a password, empty is far more likely a misspelt
// name or a field left blank than a choice.
struct OperationProperty {
    const char* name;
    bool required;
};

constexpr std::size_t kOperationMaxInputs = 3;

struct OperationEntry {
    OperationId id;
    // The DLL's export (VEZIVOD.def): nullptr for a variant of another
    // row's export. An ordinal is never reused or renumbered.
    const char* dllExport;
    unsigned ordinal;
    // The variable the export sets in the caller's table, the most bytes it
    // takes with its terminator, and what it is, for qvhost's messages.
    const char* dllResult;
    std::size_t dllResultSize;
    const char* dllResultWhat;
    // The texts the hosts hand in, in the order a script writes them.
    std::size_t inputs;
    // nsVezivod::NAME (tools/nsis/nsVezivod.def); nullptr: not offered.
    const char* nsisFunction;
    // The custom action's DllEntry (tools/msi/VezivodMsi.def); nullptr: not
    // offered. A computation sets msiOutput; a system action sets nothing
    // and, deferred, reads CustomActionData for its one property.
    const char* msiEntry;
    OperationProperty msiInputs[kOperationMaxInputs];
    const char* msiOutput;
    // The custom action's log line when the action ran and failed.
    const char* failureLine;
};

// In the order of the ordinals, then the variants.
constexpr OperationEntry kOperations[] = {
    {OperationId::kCloseProductWindow, "QV_BootKeys", 1, nullptr, 0, nullptr, 1, "CloseProductWindow",
     "VezivodCloseProductWindow", {{"VEZIVOD_WINDOW_TITLE", false}}, nullptr, nullptr},
    {OperationId::kCloseRegedit, "QV_CloseRegedit", 2, nullptr, 0, nullptr, 0, "CloseRegedit",
     "VezivodCloseRegedit", {}, nullptr, nullptr},
    {OperationId::kLogoff, "QV_Reboot", 3, nullptr, 0, nullptr, 0, "Logoff", "VezivodLogoff", {}, nullptr,
     "Windows did not accept the log-off request"},
    {OperationId::kCleanStartup, "QV_AutoAppend", 4, nullptr, 0, nullptr, 0, "CleanStartup",
     "VezivodCleanStartup", {}, nullptr, "the startup file could not be cleaned and is left as it was"},
    {OperationId::kFlush, "QV_Flush", 5, nullptr, 0, nullptr, 0, nullptr, nullptr, {}, nullptr, nullptr},
    // A typed password may be empty: it then matches nothing, as in the DLL.
    {OperationId::kCheckPassword, "QV_CompPass", 6, nullptr, 0, nullptr, 1, "CheckPassword",
     "VezivodCheckPassword", {{"VEZIVOD_TYPED_PASSWORD", false}}, "VEZIVOD_PASSWORD_OK", nullptr},
    {OperationId::kClearRunKeys, "QV_ClearReg", 7, nullptr, 0, nullptr, 0, "ClearRunKeys", "VezivodClearRunKeys",
     {}, nullptr, "the RunServices key could not be opened or closed"},
    {OperationId::kEncrypt, "QV_DESEncrypt", 8, "ENCPWD", 120, "a code", 2, "Encrypt", "VezivodEncrypt",
     {{"VEZIVOD_KEY", true}, {"VEZIVOD_PASSWORD", true}}, "VEZIVOD_CODE", nullptr},
    {OperationId::kDecrypt, "QV_DESDecrypt", 9, "PWD", 25, "a password", 2, "Decrypt", "VezivodDecrypt",
     {{"VEZIVOD_KEY", true}, {"VEZIVOD_CODE", true}}, "VEZIVOD_DECRYPTED", nullptr},
    {OperationId::kEncryptData, "QV_DESEncryptData", 10, "ENCPWD", 120, "a code", 3, "EncryptData",
     "VezivodEncryptData",
     {{"VEZIVOD_KEY", true}, {"VEZIVOD_ACCESS_PASSWORD", true}, {"VEZIVOD_SUPER_PASSWORD", true}}, "VEZIVOD_CODE",
     nullptr},
    // QV_DESDecrypt taking 24 unchecked characters too; the custom action
    // asks for them with a property (VEZIVOD_ACCEPT_UNVERIFIED).
    {OperationId::kDecryptUnverified, nullptr, 0, nullptr, 0, nullptr, 2, "DecryptUnverified", nullptr, {}, nullptr,
     nullptr},
};

constexpr std::size_t kOperationCount = sizeof(kOperations) / sizeof(kOperations[0]);

constexpr bool SameName(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return a == b;
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

constexpr const OperationEntry& OperationRow(OperationId id) {
    std::size_t i = 0;
    while (i + 1 < kOperationCount && kOperations[i].id != id) ++i;
    return kOperations[i];
}

constexpr std::size_t kNoOperation = kOperationCount;

// The row of a plugin function or custom-action entry, kNoOperation when
// the table has none: a host's entry looks itself up at compile time.
constexpr std::size_t OperationOfNsisFunction(const char* name) {
    for (std::size_t i = 0; i < kOperationCount; ++i) {
        if (kOperations[i].nsisFunction != nullptr && SameName(kOperations[i].nsisFunction, name)) return i;
    }
    return kNoOperation;
}
constexpr std::size_t OperationOfMsiEntry(const char* name) {
    for (std::size_t i = 0; i < kOperationCount; ++i) {
        if (kOperations[i].msiEntry != nullptr && SameName(kOperations[i].msiEntry, name)) return i;
    }
    return kNoOperation;
}

// What holds the table together, checked where it is compiled.
constexpr bool OperationTableIsSound() {
    for (std::size_t i = 0; i < kOperationCount; ++i) {
        const OperationEntry& row = kOperations[i];
        if (row.id != static_cast<OperationId>(i)) return false;  // rows in the enum's order
        if (row.inputs > kOperationMaxInputs) return false;
        if ((row.dllExport == nullptr) != (row.ordinal == 0)) return false;
        if (row.dllExport != nullptr && row.ordinal != i + 1) return false;  // ordinals 1, 2, ... without gaps
        if ((row.dllResult == nullptr) != (row.dllResultSize == 0)) return false;
        if ((row.dllResult == nullptr) != (row.dllResultWhat == nullptr)) return false;
        if (row.msiEntry != nullptr) {
            // A computation reads one property per text; a system action
            // its one text's property, if it takes one.
            for (std::size_t k = 0; k < kOperationMaxInputs; ++k) {
                if ((row.msiInputs[k].name != nullptr) != (k < row.inputs)) return false;
            }
            if (row.msiOutput == nullptr && row.inputs > 1) return false;
        } else if (row.msiInputs[0].name != nullptr || row.msiOutput != nullptr || row.failureLine != nullptr) {
            return false;
        }
        for (std::size_t j = 0; j < i; ++j) {
            const OperationEntry& other = kOperations[j];
            if (row.dllExport != nullptr && SameName(row.dllExport, other.dllExport)) return false;
            if (row.nsisFunction != nullptr && SameName(row.nsisFunction, other.nsisFunction)) return false;
            if (row.msiEntry != nullptr && SameName(row.msiEntry, other.msiEntry)) return false;
        }
    }
    return true;
}
static_assert(OperationTableIsSound(), "kOperations: see OperationTableIsSound for what a row must hold");
