// The password code exports, called directly, on the hostile blocks of
// tests/common/bad_input_cases.h: null blocks and null arrays among them.
#include <gtest/gtest.h>

#include <string>

#include "common/bad_input_cases.h"
#include "host/exports.h"

namespace {

ExportFn ExportNamed(const std::string& name) {
    if (name == "QV_DESEncrypt") return QV_DESEncrypt;
    if (name == "QV_DESDecrypt") return QV_DESDecrypt;
    if (name == "QV_DESEncryptData") return QV_DESEncryptData;
    ADD_FAILURE() << "no export " << name;
    return QV_DESEncrypt;
}

TEST(BadInput, EachCaseShowsTheScriptWhatItSays) {
    bad_input::RunCases(bad_input::Cases(), ExportNamed, QV_DESDecrypt);
}

// The known codes, through the same runner as the Windows tests use.
TEST(PasswordExports, KnownCodes) {
    bad_input::RunCases(bad_input::KnownCodeCases(), ExportNamed, QV_DESDecrypt);
}

}  // namespace
