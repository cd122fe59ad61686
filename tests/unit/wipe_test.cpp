// The stack-scan tests (common/wipe_cases.h) on the core and the password
// exports as the native build compiles them.
#include <cstring>

#include "common/wipe_cases.h"
#include "host/exports.h"

ExportFn WipeTestExport(const char* name) {
    if (std::strcmp(name, "QV_DESEncrypt") == 0) return QV_DESEncrypt;
    if (std::strcmp(name, "QV_DESEncryptData") == 0) return QV_DESEncryptData;
    if (std::strcmp(name, "QV_DESDecrypt") == 0) return QV_DESDecrypt;
    return nullptr;
}
