// The password code exports through the loaded DLL, on a block built here:
// the codes must be those of the native build. The known codes run through
// the runner of common/bad_input_cases.h, as natively; refused input and
// null blocks are rows of its table (bad_input_test.cpp).
#include <gtest/gtest.h>

#include <string>

#include "common/bad_input_cases.h"
#include "common/guarded_table.h"
#include "win/dll_fixture.h"

namespace {

ExportFn Required(const std::string& name) {
    const ExportFn fn = BlockFn(name.c_str());
    EXPECT_NE(fn, nullptr) << name << " is not exported";
    return fn;
}

TEST(PasswordExportsDll, KnownCodes) {
    const ExportFn decrypt = Required("QV_DESDecrypt");
    ASSERT_NE(decrypt, nullptr);
    bad_input::RunCases(bad_input::KnownCodeCases(), Required, decrypt);
}

TEST(PasswordExportsDll, AppendsToTheHostsTableAndLeavesInputsAlone) {
    GuardedTable table(4, 32, 256);
    table.Set("KEY", "*key");
    table.Set("PWD1", "pw");
    ASSERT_EQ(BlockFn("QV_DESEncrypt")(table.block()), 1);
    EXPECT_EQ(table.count(), 3u);
    EXPECT_EQ(table.NameAt(2), "ENCPWD");
    EXPECT_EQ(table.Get("KEY"), "*key");  // the star is substituted in a copy only
    ASSERT_EQ(BlockFn("QV_DESDecrypt")(table.block()), 1);
    EXPECT_EQ(table.Get("PWD"), "pw");
}

}  // namespace
