// Every export through the DLL, fed the hostile blocks a host or a script can
// give: the password code exports on the cases of
// tests/common/bad_input_cases.h (null blocks and null arrays among them);
// QV_CompPass with a null block, a null parameter text and typed texts
// around its limits; QV_BootKeys with a null block, a null or very long
// window title; QV_AutoAppend, QV_ClearReg and QV_CloseRegedit, which take no
// argument, with a block passed anyway. Nothing may be written outside the
// host's arrays, and each case says what the script sees. QV_Flush and
// QV_Reboot take no argument either; they wait for a user and log the
// session off, so their own tests run them.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "common/bad_input_cases.h"
#include "common/guarded_table.h"
#include "win/dll_fixture.h"
#include "win/passwords_key_fixture.h"
#include "win/prefix_lock.h"
#include "win/startup_file_fixture.h"

namespace {

using bad_input::Geometry;

ExportFn Required(const char* name) {
    const ExportFn fn = BlockFn(name);
    EXPECT_NE(fn, nullptr) << name << " is not exported";
    return fn;
}

TEST(BadInputDll, PasswordCodeExportsShowTheScriptWhatEachCaseSays) {
    const ExportFn decrypt = Required("QV_DESDecrypt");
    ASSERT_NE(decrypt, nullptr);
    bad_input::RunCases(bad_input::Cases(), [](const std::string& name) { return Required(name.c_str()); },
                        decrypt);
}

// QV_CompPass against stored passwords that the test writes into the real
// registry, under the lock the other QV_CompPass tests hold.
TEST_F(CompPassTest, TypedTextsAroundTheLimitsOnHostileBlocks) {
    // Letters only: none of them shifted left by two gives a zero byte, so the
    // stored text runs the whole 250 bytes.
    std::string master(250, 'm');
    for (std::size_t i = 0; i < master.size(); ++i) master[i] = static_cast<char>('a' + i % 26);
    StoreBinary("Master", master);
    StoreBinary("Access", "access");

    struct Case {
        const char* label;
        bool nullText;
        std::string typed;
        std::int32_t result;  // what the script sees
    };
    const Case cases[] = {
        {"null parameter text", true, "", 0},
        {"empty typed text", false, "", 0},
        {"access password", false, "access", 1},
        {"master password of 250 characters", false, master, 1},
        {"251 characters that begin with the master", false, master + "x", 0},
        {"10,000 characters that begin with the master", false, master + std::string(9750, 'x'), 0},
        {"access password and a byte above 0x7F", false, "access\xFF", 0},
    };
    EXPECT_EQ(compPass_(nullptr), 0) << "null block";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Only the parameter text counts: the tables around it are as bare
        // as a host can make them.
        for (std::uint32_t capacity : {0u, 1u}) {
            GuardedTable table(capacity, capacity, capacity);
            table.block()->paramText = c.nullText ? nullptr : c.typed.c_str();
            if (capacity == 1) {
                table.block()->nameSlots = nullptr;
                table.block()->valueSlots = nullptr;
            }
            EXPECT_EQ(compPass_(table.block()), c.result);
            EXPECT_TRUE(table.GuardsIntact());
            EXPECT_EQ(table.block()->varCount, 0u);
        }
    }
}

// QV_AutoAppend takes no argument; a host that passes its block anyway (the
// caller removes the arguments) must see the file cleaned, or made when it is
// missing, and the block left alone.
TEST_F(StartupFile, AutoAppendIgnoresTheBlockPassedToIt) {
    struct Case {
        const char* label;
        bool nullBlock;
        Geometry geometry;
        bool fileThere;
        std::int32_t result;
        const char* after;
    };
    const Case cases[] = {
        {"null block", true, {0, 0, 0}, true, 0, "ok\r\n"},
        {"a table of no slots", false, {0, 0, 0}, true, 0, "ok\r\n"},
        {"a table with room, no file", false, {4, 32, 256}, false, 2, ""},
    };
    const ExportFn autoAppend = Required("QV_AutoAppend");
    ASSERT_NE(autoAppend, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RemoveStartupFile();
        if (c.fileThere) Create("deltree /y c:\\qv\r\nok\r\n", FILE_ATTRIBUTE_NORMAL);
        const Geometry& g = c.geometry;
        GuardedTable table(g.capacity, g.nameWidth, g.valueWidth);
        EXPECT_EQ(autoAppend(c.nullBlock ? nullptr : table.block()), c.result);
        EXPECT_EQ(Bytes(), c.after);
        EXPECT_EQ(table.count(), 0u);
        EXPECT_TRUE(table.GuardsIntact());
        EXPECT_TRUE(table.BlockFieldsIntact(g.capacity, g.nameWidth, g.valueWidth));
    }
}

// The window and registry exports hold the lock of their own tests: the Run
// keys and the window titles belong to the whole prefix.
TEST(BadInputDll, WindowAndRegistryExportsOnHostileBlocks) {
    const PrefixLock lock(kDesktopAndRunKeysLock);
    ASSERT_TRUE(lock.held());

    // No product window, no Control Panel: QV_BootKeys answers 0 whatever the
    // title, and asks no window for a missing or empty one.
    const ExportFn bootKeys = Required("QV_BootKeys");
    if (bootKeys != nullptr) {
        EXPECT_EQ(bootKeys(nullptr), 0) << "null block";
        const std::string longTitle(10000, 'Q');
        for (const char* title : {static_cast<const char*>(nullptr), "", longTitle.c_str()}) {
            SCOPED_TRACE(title == nullptr ? "null title" : "title of " + std::to_string(std::strlen(title)));
            GuardedTable table(0, 0, 0);
            table.block()->paramText = title;
            EXPECT_EQ(bootKeys(table.block()), 0);
            EXPECT_TRUE(table.GuardsIntact());
            EXPECT_TRUE(table.BlockFieldsIntact(0, 0, 0));
        }
    }
    for (const char* name : {"QV_ClearReg", "QV_CloseRegedit"}) {
        SCOPED_TRACE(name);
        const ExportFn run = Required(name);
        if (run == nullptr) continue;
        GuardedTable table(1, 8, 8);
        table.block()->paramText = nullptr;
        const std::int32_t withBlock = run(table.block());
        EXPECT_EQ(run(nullptr), withBlock) << "the block changed the result";
        EXPECT_TRUE(table.GuardsIntact());
        EXPECT_TRUE(table.BlockFieldsIntact(1, 8, 8));
        if (std::strcmp(name, "QV_CloseRegedit") == 0) {
            EXPECT_EQ(withBlock, 0) << "there is no Registry Editor to ask";
        }
    }

}

}  // namespace
