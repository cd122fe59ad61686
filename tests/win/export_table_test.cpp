// The DLL's export table as a setup program sees it: each export by name and
// by ordinal, the same function both ways.
#include <gtest/gtest.h>

#include "service/operations.h"
#include "win/dll_fixture.h"

namespace {

TEST(ExportTable, EveryExportByNameAndOrdinal) {
    unsigned exports = 0;
    for (const OperationEntry& e : kOperations) {
        if (e.dllExport == nullptr) continue;
        ++exports;
        SCOPED_TRACE(e.dllExport);
        FARPROC byName = VezivodExport(e.dllExport);
        ASSERT_NE(byName, nullptr);
        EXPECT_EQ(byName, VezivodExportByOrdinal(e.ordinal));
    }
    // No export past the table's last ordinal.
    EXPECT_EQ(VezivodExportByOrdinal(exports + 1), nullptr);
}

TEST(ExportTable, NamesAreUndecorated) {
    EXPECT_EQ(VezivodExport("_QV_DESEncrypt"), nullptr);
    EXPECT_EQ(VezivodExport("QV_DESEncrypt@4"), nullptr);
    EXPECT_EQ(VezivodExport("qv_desencrypt"), nullptr);
}

TEST(ExportTable, VersionResourceNamesTheLibrary) {
    const std::string path = DllBesideProgram();
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
    ASSERT_GT(size, 0u);
    std::string data(size, '\0');
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, &data[0]));
    auto query = [&](const char* key) {
        char* value = nullptr;
        UINT length = 0;
        std::string sub = std::string("\\StringFileInfo\\040904E4\\") + key;
        if (!VerQueryValueA(data.data(), sub.c_str(), reinterpret_cast<void**>(&value), &length)) return std::string();
        return std::string(value);
    };
    EXPECT_EQ(query("FileDescription"), "VEZIVOD Windows Dynamic Link Library");
    EXPECT_EQ(query("OriginalFilename"), "VEZIVOD.dll");
}

}  // namespace
