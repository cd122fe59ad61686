// The files the linker and the setup authors read, against the table of
// operations (service/operations.h): the three module-definition files, the
// plugin's include file of macros, and the release check of the DLL's
// exports. A row added to the table and not to one of them, or the reverse,
// fails here with the file's name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "password/password_code.h"
#include "service/operations.h"

namespace {

static_assert(OperationRow(OperationId::kEncrypt).dllResultSize == kPasswordCodeSize &&
                  OperationRow(OperationId::kEncryptData).dllResultSize == kPasswordCodeSize &&
                  OperationRow(OperationId::kDecrypt).dllResultSize == kPasswordBlockSize + 1,
              "kOperations: a result's size differs from what the export writes");

using Names = std::vector<std::string>;

std::string SourcePath(const char* relative) { return std::string(VEZIVOD_SOURCE_DIR) + "/" + relative; }

bool ReadLines(const std::string& path, std::vector<std::string>* lines) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) lines->push_back(line);
    return true;
}

// A module-definition file: its LIBRARY name and its exports, each as
// "NAME" or "NAME @N", in order. A comment (;) takes a line of its own: the
// linker would read text after an export as more names to export, so such
// text is kept and fails the comparison.
struct DefFile {
    std::string library;
    Names exports;
};

DefFile ParseDef(const std::vector<std::string>& lines) {
    DefFile def;
    bool inExports = false;
    for (const std::string& line : lines) {
        std::istringstream words(line);
        std::string first;
        if (!(words >> first) || first[0] == ';') continue;
        if (first == "LIBRARY") {
            words >> def.library;
        } else if (first == "EXPORTS") {
            inExports = true;
        } else if (first == "DESCRIPTION") {
            continue;
        } else if (inExports) {
            std::string entry = first;
            for (std::string word; words >> word;) entry += " " + word;
            def.exports.push_back(entry);
        }
    }
    return def;
}

// The table's names in one column, as the .def writes them.
Names DllExports() {
    Names names;
    for (const OperationEntry& row : kOperations) {
        if (row.dllExport != nullptr) names.push_back(std::string(row.dllExport) + " @" + std::to_string(row.ordinal));
    }
    return names;
}
Names Sorted(Names names) {
    std::sort(names.begin(), names.end());
    return names;
}
Names NsisFunctions() {
    Names names;
    for (const OperationEntry& row : kOperations) {
        if (row.nsisFunction != nullptr) names.emplace_back(row.nsisFunction);
    }
    return Sorted(names);
}
Names MsiEntries() {
    Names names;
    for (const OperationEntry& row : kOperations) {
        if (row.msiEntry != nullptr) names.emplace_back(row.msiEntry);
    }
    return Sorted(names);
}

// The line without its leading blanks and tabs.
std::string WithoutLeadingBlanks(const std::string& line) {
    std::size_t at = 0;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    return line.substr(at);
}

// Where the word (letters, digits, underscores) that starts at from ends.
std::size_t WordEnd(const std::string& text, std::size_t from) {
    std::size_t at = from;
    while (at < text.size() && (std::isalnum(static_cast<unsigned char>(text[at])) != 0 || text[at] == '_')) ++at;
    return at;
}

TEST(OperationTable, DefFilesListTheTablesNames) {
    // The DLL's exports in the order of their ordinals; the shells' by name
    // only, in any order.
    struct Case {
        const char* file;
        const char* library;
        Names expected;
        bool ordered;
    };
    const Case cases[] = {
        {"src/host/VEZIVOD.def", "VEZIVOD", DllExports(), true},
        {"tools/nsis/nsVezivod.def", "nsVezivod", NsisFunctions(), false},
        {"tools/msi/VezivodMsi.def", "VezivodMsi", MsiEntries(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<std::string> lines;
        ASSERT_TRUE(ReadLines(SourcePath(c.file), &lines));
        const DefFile def = ParseDef(lines);
        EXPECT_EQ(def.library, c.library);
        EXPECT_EQ(c.ordered ? def.exports : Sorted(def.exports), c.expected);
    }
}

TEST(OperationTable, DefParserSeesWhatTheLinkerWouldExport) {
    // The faults a hand-edited .def gets: a missing or extra name, a
    // comment after an export, a renumbered ordinal.
    const std::vector<std::string> lines = {
        "; a comment", "LIBRARY VEZIVOD", "DESCRIPTION \"x\"", "EXPORTS", "    ; file.cpp",
        "    QV_A @1", "    QV_B @2 ; why", "", "    QV_C",
    };
    const DefFile def = ParseDef(lines);
    EXPECT_EQ(def.library, "VEZIVOD");
    EXPECT_EQ(def.exports, (Names{"QV_A @1", "QV_B @2 ; why", "QV_C"}));
}

TEST(OperationTable, PluginMacrosCallEveryFunction) {
    // nsVezivod.nsh: one macro per function, so a script never writes the
    // plugin's call by hand.
    std::vector<std::string> lines;
    ASSERT_TRUE(ReadLines(SourcePath("nsis/Include/nsVezivod.nsh"), &lines));
    Names called;
    for (const std::string& line : lines) {
        const std::string rest = WithoutLeadingBlanks(line);
        const std::string prefix = "nsVezivod::";
        if (rest.compare(0, prefix.size(), prefix) != 0) continue;
        const std::size_t end = WordEnd(rest, prefix.size());
        if (end > prefix.size()) called.push_back(rest.substr(prefix.size(), end - prefix.size()));
    }
    EXPECT_EQ(Sorted(called), NsisFunctions());
}

TEST(OperationTable, ReleaseCheckListsTheExports) {
    // tests/win32/check-dll holds the exports a release must have, as
    // "ORDINAL NAME" lines.
    std::vector<std::string> lines;
    ASSERT_TRUE(ReadLines(SourcePath("tests/win32/check-dll"), &lines));
    Names listed;
    for (std::string line : lines) {
        // [complete="]ORDINAL QV_NAME["]
        const std::string opening = "complete=\"";
        if (line.compare(0, opening.size(), opening) == 0) line.erase(0, opening.size());
        if (!line.empty() && line.back() == '"') line.pop_back();
        std::size_t digits = 0;
        while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
        if (digits == 0 || line.compare(digits, 4, " QV_") != 0) continue;
        const std::size_t end = WordEnd(line, digits + 1);
        if (end != line.size()) continue;
        listed.push_back(line.substr(digits + 1) + " @" + line.substr(0, digits));
    }
    EXPECT_EQ(listed, DllExports());
}

TEST(OperationTable, LookupsFindEachHostsName) {
    const std::pair<const char*, std::size_t> nsis[] = {
        {"Encrypt", static_cast<std::size_t>(OperationId::kEncrypt)},
        {"DecryptUnverified", static_cast<std::size_t>(OperationId::kDecryptUnverified)},
        {"Logoff", static_cast<std::size_t>(OperationId::kLogoff)},
        {"Encrypt2", kNoOperation},
        {"encrypt", kNoOperation},
        {"", kNoOperation},
    };
    for (const auto& c : nsis) EXPECT_EQ(OperationOfNsisFunction(c.first), c.second) << c.first;
    const std::pair<const char*, std::size_t> msi[] = {
        {"VezivodDecrypt", static_cast<std::size_t>(OperationId::kDecrypt)},
        {"VezivodCloseProductWindow", static_cast<std::size_t>(OperationId::kCloseProductWindow)},
        {"VezivodDecryptUnverified", kNoOperation},
        {"VezivodEncryp", kNoOperation},
    };
    for (const auto& c : msi) EXPECT_EQ(OperationOfMsiEntry(c.first), c.second) << c.first;
    EXPECT_STREQ(OperationRow(OperationId::kFlush).dllExport, "QV_Flush");
    EXPECT_EQ(OperationRow(OperationId::kEncryptData).ordinal, 10u);
}

}  // namespace
