// Registry files that Registry Editor reads in ways easy to get wrong, and
// files of the exact forms regedit writes, each with what audit's reader
// says an import leaves in the values Master and Access of the passwords
// key. The native tests hold the reader to the table; the Windows tests
// import each file with regedit under Wine and hold the registry to what
// the reader says for certain. kUnknown: the file holds a line outside the
// exact forms, and audit says "unsure" of both values (regedit is held to
// nothing there; the older table's files, most of them read by Wine's
// regedit one way, are all of this kind now).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace reg_cases {

enum class Leaves : std::uint8_t {
    kUntouched,  // no line reaches the value: the import leaves what was there
    kSet,        // set to bytes
    kDeleted,
    kUnknown,
    kRefused,  // audit refuses the file (exit 2): no claim about the value
};

struct Expect {
    Leaves leaves = Leaves::kUntouched;
    std::string bytes;  // kSet: as RegQueryValueExA hands them over
};

inline Expect Set(const std::string& bytes) { return {Leaves::kSet, bytes}; }
inline Expect Untouched() { return {Leaves::kUntouched, ""}; }
inline Expect Deleted() { return {Leaves::kDeleted, ""}; }
inline Expect Unknown() { return {Leaves::kUnknown, ""}; }
inline Expect Refused() { return {Leaves::kRefused, ""}; }

struct RegCase {
    const char* group;
    const char* label;
    std::string file;
    Expect master;
    Expect access;
    int key = 0;  // 0: Software\...\Passwords; 1: the same under Software\Wow6432Node
};

const std::string kKey = "[HKEY_LOCAL_MACHINE\\Software\\Denholt\\Quorvane\\Passwords]\r\n";
const std::string kWowKey = "[HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Denholt\\Quorvane\\Passwords]\r\n";
const std::string kOtherKey = "[HKEY_LOCAL_MACHINE\\Software\\Denholt\\Other]\r\n";
const std::string kHeader4 = "REGEDIT4\r\n\r\n";
const std::string kHeader5 = "Windows Registry Editor Version 5.00\r\n\r\n";
const std::string kFile4 = kHeader4 + kKey;  // a REGEDIT4 file, up to the key line (lines 1 to 3)

// UTF-8 text as UTF-16LE after its byte-order mark, as version 5 files are.
inline std::string Utf16(const std::string& utf8) {
    std::string out = "\xff\xfe";
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        std::uint32_t c = b;
        std::size_t n = 1;
        if (b >= 0xF0) {
            c = b & 0x07u;
            n = 4;
        } else if (b >= 0xE0) {
            c = b & 0x0Fu;
            n = 3;
        } else if (b >= 0xC0) {
            c = b & 0x1Fu;
            n = 2;
        }
        for (std::size_t k = 1; k < n; ++k) c = c << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
        i += n;
        auto unit = [&out](std::uint32_t u) {
            out += static_cast<char>(u & 0xFF);
            out += static_cast<char>(u >> 8);
        };
        if (c >= 0x10000) {
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            unit(c);
        }
    }
    return out;
}

inline std::string Bytes(std::initializer_list<unsigned> bytes) {
    std::string out;
    for (unsigned b : bytes) out += static_cast<char>(b);
    return out;
}

inline std::vector<RegCase> RegCases() {
    const std::string nul(1, '\0');
    const std::string longHex = [] {
        std::string line = "\"Master\"=hex:";
        for (int i = 0; i < 300; ++i) line += i == 0 ? "78" : (i % 25 == 0 ? ",\\\r\n  7a" : ",7a");
        return line + "\r\n";
    }();
    return {
        // Only hex data continue over lines; a backslash ending any other line
        // continues nothing, and the next line counts.
        {"lines", "a string ending in a backslash",
         kFile4 + "\"Master\"=hex:11\r\n\"Note\"=\"x\" \\\r\n\"Master\"=hex:22\r\n", Unknown(), Unknown()},
        {"lines", "the default value ending in a backslash",
         kFile4 + "\"Access\"=hex:11\r\n@=\"x\" \\\r\n\"Access\"=hex:22\r\n", Unknown(), Unknown()},
        {"lines", "an escaped quote, then a backslash", kFile4 + "\"Note\"=\"a\\\"b\"\\\r\n\"Master\"=hex:22\r\n",
         Unknown(), Unknown()},
        {"lines", "a dword ending in a backslash", kFile4 + "\"Master\"=dword:1234\\\r\n5678\r\n\"Access\"=hex:22\r\n",
         Unknown(), Unknown()},
        // Wine's regedit may import nothing after a string it cannot unescape.
        {"lines", "a string over two lines", kFile4 + "\"Master\"=\"a\\\r\nb\"\r\n\"Access\"=hex:22\r\n", Unknown(),
         Unknown()},
        {"lines", "\\0 in a string", kFile4 + "\"Access\"=hex:11\r\n\"Master\"=\"a\\0b\"\r\n\"Access\"=hex:22\r\n",
         Unknown(), Unknown()},
        {"lines", "comment lines ending in a backslash",
         kFile4 + ";c\\\r\n\"Master\"=hex:11\r\n#c\\\r\n\"Access\"=hex:22\r\n", Unknown(), Unknown()},
        {"lines", "a blank line and comments inside hex data",
         kFile4 + "\"Master\"=hex:11,\\\r\n\r\n;c\r\n  ;c\r\n  22,\\ ;c\r\n  33\r\n", Unknown(), Unknown()},
        {"lines", "a '#' line inside hex data is lost with them",
         kFile4 + "\"Master\"=hex:11,\\\r\n#c\r\n\"Access\"=hex:22\r\n", Unknown(), Unknown()},
        {"lines", "a value line inside hex data is lost with them",
         kFile4 + "\"Master\"=hex:11,\\\r\n\"Access\"=hex:22\r\n", Unknown(), Unknown()},
        {"lines", "a key line inside hex data is lost with them",
         kFile4 + "\"Master\"=hex:11\r\n" + kOtherKey + "\"X\"=hex:01,\\\r\n" + kKey + "\"Master\"=hex:22\r\n",
         Unknown(), Unknown()},
        {"lines", "a trailing comma ends the data", kFile4 + "\"Master\"=hex:11,22,\r\n  33\r\n", Unknown(),
         Unknown()},
        {"lines", "'#' after the backslash", kFile4 + "\"Master\"=hex:11,\\#c\r\n  22\r\n\"Access\"=hex:33\r\n",
         Unknown(), Unknown()},
        {"lines", "hex data up to the end of the file", kFile4 + "\"Master\"=hex:11,\\\r\n  22,\\", Unknown(),
         Unknown()},
        {"lines", "CR line ends",
         "REGEDIT4\r\r" + std::string("[HKEY_LOCAL_MACHINE\\Software\\Denholt\\Quorvane\\Passwords]") +
             "\r\"Master\"=hex:11,\\\r  22\r\"Access\"=hex:33\r",
         Unknown(), Unknown()},
        {"lines", "LF line ends, and LF CR",
         "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Denholt\\Quorvane\\Passwords]\n\r"
         "\"Master\"=hex:11,\\\n\r  22\n\"Access\"=hex:33",
         Unknown(), Unknown()},
        {"lines", "leading blanks and blanks around '='",
         "  REGEDIT4\r\n\t[HKEY_LOCAL_MACHINE\\Software\\Denholt\\Quorvane\\Passwords]\r\n \t\"Master\" \t= \thex: 11, "
         "22\r\n"
         "  \"Access\"  =  dword:\t0000abCD ;c\r\n",
         Unknown(), Unknown()},

        // Key lines: what opens the passwords key, what opens none, and what
        // Registry Editors may read apart.
        {"keys", "a trailing backslash, and two",
         kHeader4 + "[HKEY_LOCAL_MACHINE\\Software\\Denholt\\Quorvane\\Passwords\\]\r\n\"Master\"=hex:11\r\n"
                    "[HKEY_LOCAL_MACHINE\\Software\\Denholt\\Quorvane\\Passwords\\\\]\r\n\"Access\"=hex:22\r\n",
         Unknown(), Unknown()},
        {"keys", "names in any letter case",
         kHeader4 + "[hkey_local_machine\\SOFTWARE\\denholt\\QUORVANE\\passwords]\r\n\"mASTER\"=hex:11\r\n\"ACCESS\"="
                    "hex:22\r\n",
         Unknown(), Unknown()},
        {"keys", "a comment after the key",
         kHeader4 + "[HKEY_LOCAL_MACHINE\\Software\\Denholt\\Quorvane\\Passwords] ;c\r\n"
                    "\"Master\"=hex:11\r\n",
         Unknown(), Unknown()},
        {"keys", "a blank after '[', no key before",
         kHeader4 + "[ HKEY_LOCAL_MACHINE\\Software\\Denholt\\Quorvane\\Passwords]\r\n\"Master\"=hex:11\r\n", Unknown(),
         Unknown()},
        {"keys", "a blank after '[', another key before",
         kHeader4 + kOtherKey +
             "\"Master\"=hex:11\r\n[\tHKEY_LOCAL_MACHINE\\Software\\Denholt\\Quorvane\\Passwords]\r\n"
             "\"Master\"=hex:22\r\n",
         Unknown(), Unknown()},
        {"keys", "a blank after '[', the passwords key before",
         kFile4 + "\"Master\"=hex:11\r\n[ HKEY_LOCAL_MACHINE\\Software\\Denholt\\Other]\r\n\"Master\"=hex:22\r\n",
         Unknown(), Unknown()},
        {"keys", "no closing ']'",
         kFile4 + "\"Access\"=hex:11\r\n[HKEY_LOCAL_MACHINE\\Software\\Denholt\\Other\r\n"
                  "\"Access\"=hex:22\r\n",
         Unknown(), Unknown()},
        {"keys", "text after the ']'",
         kHeader4 + "[HKEY_LOCAL_MACHINE\\Software\\Denholt\\Quorvane\\Passwords] x\r\n\"Master\"=hex:11\r\n",
         Unknown(), Unknown()},
        {"keys", "two ']'",
         kHeader4 + "[HKEY_LOCAL_MACHINE\\Software\\Denholt\\Quorvane\\Passwords]]\r\n\"Master\"=hex:11\r\n", Unknown(),
         Unknown()},
        {"keys", "a doubled backslash",
         kHeader4 + "[HKEY_LOCAL_MACHINE\\Software\\\\Denholt\\Quorvane\\Passwords]\r\n"
                    "\"Master\"=hex:11\r\n",
         Unknown(), Unknown()},
        {"keys", "a doubled backslash in another key",
         kFile4 + "\"Master\"=hex:11\r\n[HKEY_LOCAL_MACHINE\\Software\\Denholt\\\\Other]\r\n\"Master\"=hex:22\r\n",
         Unknown(), Unknown()},
        {"keys", "a doubled backslash after the root key",
         kHeader4 + "[HKEY_LOCAL_MACHINE\\\\Software\\Denholt\\Quorvane\\Passwords]\r\n\"Master\"=hex:11\r\n",
         Unknown(), Unknown()},
        {"keys", "HKLM",
         kFile4 + "\"Master\"=hex:11\r\n[HKLM\\Software\\Denholt\\Quorvane\\Passwords]\r\n\"Master\"=hex:22\r\n",
         Unknown(), Unknown()},
        {"keys", "a blank before the ']' names another key",
         kFile4 + "\"Access\"=hex:11\r\n[HKEY_LOCAL_MACHINE\\Software\\Denholt\\Quorvane\\Passwords ]\r\n"
                  "\"Master\"=hex:22\r\n",
         Unknown(), Unknown()},
        {"keys", "values after an unknown root key go nowhere",
         kFile4 + "\"Access\"=hex:11\r\n[HKEY_LOCAL_MACHINES\\Software\\Denholt\\Quorvane\\Passwords]\r\n"
                  "\"Master\"=hex:22\r\n",
         Unknown(), Unknown()},
        {"keys", "long s in the key",
         Utf16(kHeader5 + "[HKEY_LOCAL_MACHINE\\Software\\Denholt\\Quorvane\\Pa\xc5\xbf\xc5\xbfwords]\r\n"
                          "\"Master\"=hex:11\r\n"),
         Unknown(), Unknown()},
        {"keys", "the key under Wow6432Node", kHeader4 + kWowKey + "\"Master\"=hex:11\r\n\"Access\"=-\r\n", Set("\x11"),
         Deleted(), 1},

        // Deletions apply where they stand.
        {"deletions", "a value deleted, with blanks and a comment",
         kFile4 + "\"Master\"=hex:11\r\n\"Access\"=hex:22\r\n\"Master\" = - \r\n\"Access\"=- ;c\r\n", Unknown(),
         Unknown()},
        {"deletions", "text after '=-' deletes nothing", kFile4 + "\"Master\"=hex:11\r\n\"Master\"=-x\r\n", Unknown(),
         Unknown()},
        {"deletions", "the key deleted, lower case, and made again",
         kFile4 + "\"Master\"=hex:11\r\n[-hkey_local_machine\\software\\denholt]\r\n" + kKey + "\"Master\"=hex:22\r\n",
         Unknown(), Unknown()},
        {"deletions", "the key deleted with a trailing backslash",
         kFile4 + "\"Master\"=hex:11\r\n[-HKEY_LOCAL_MACHINE\\Software\\Denholt\\Quorvane\\Passwords\\]\r\n", Unknown(),
         Unknown()},
        {"deletions", "a subkey deleted",
         kFile4 + "\"Master\"=hex:11\r\n"
                  "[-HKEY_LOCAL_MACHINE\\Software\\Denholt\\Quorvane\\Passwords\\Old]\r\n",
         Set("\x11"), Untouched()},
        {"deletions", "values after a deletion go nowhere",
         kFile4 + "\"Access\"=hex:11\r\n[-HKEY_LOCAL_MACHINE\\Software\\Denholt\\Other]\r\n\"Master\"=hex:22\r\n",
         Untouched(), Set("\x11")},
        {"deletions", "a doubled backslash",
         kFile4 + "\"Master\"=hex:11\r\n[-HKEY_LOCAL_MACHINE\\Software\\\\Denholt]\r\n", Unknown(), Unknown()},
        {"deletions", "a blank after '-'",
         kFile4 + "\"Master\"=hex:11\r\n[- HKEY_LOCAL_MACHINE\\Software\\Denholt]\r\n\"Access\"=hex:22\r\n",
         Unknown(), Unknown()},
        {"deletions", "a blank before '-'",
         kFile4 + "\"Master\"=hex:11\r\n[ -HKEY_LOCAL_MACHINE\\Software\\Denholt]\r\n\"Access\"=hex:22\r\n",
         Unknown(), Unknown()},
        {"deletions", "a root key deleted",
         kFile4 + "\"Master\"=hex:11\r\n[-HKEY_LOCAL_MACHINE]\r\n" + kKey + "\"Access\"=hex:22\r\n", Unknown(),
         Unknown()},
        {"deletions", "a key under an unknown root deleted",
         kFile4 + "\"Master\"=hex:11\r\n[-HKEY_NOWHERE\\x]\r\n" + kKey + "\"Access\"=hex:22\r\n\"Master\"=-\r\n",
         Unknown(), Unknown()},

        // Values: the forms regedit takes, skips, or Registry Editors read apart.
        {"values", "a later line wins", kFile4 + "\"Master\"=hex:11\r\n\"Master\"=hex:22\r\n\"Access\"=\"x\"\r\n",
         Set("\x22"), Set("x" + nul)},
        {"values", "a line regedit skips leaves the value before",
         kFile4 + "\"Master\"=hex:11\r\n\"Master\"=hex:22,,33\r\n\"Access\"=hex:44\r\n\"Access\"=hex:100\r\n",
         Unknown(), Unknown()},
        {"values", "HEX: and DWORD:", kFile4 + "\"Master\"=HEX:11\r\n\"Access\"=DWORD:00000011\r\n", Unknown(),
         Unknown()},
        {"values", "a blank before a comma", kFile4 + "\"Master\"=hex:11 ,22\r\n\"Access\"=hex:11,\t22 \r\n", Unknown(),
         Unknown()},
        {"values", "three digits, and 0x", kFile4 + "\"Master\"=hex:011\r\n\"Access\"=hex:0x11\r\n", Unknown(),
         Unknown()},
        {"values", "empty hex data", kFile4 + "\"Master\"=hex:\r\n\"Access\"=hex: ;c\r\n", Unknown(), Unknown()},
        {"values", "comments after data", kFile4 + "\"Master\"=\"x\" ;c\r\n\"Access\"=\"y\"#c\r\n", Unknown(),
         Unknown()},
        {"values", "escapes in strings", kFile4 + "\"Master\"=\"a\\\\b\\\"c\"\r\n\"Access\"=\"a\\nb\"\r\n",
         Unknown(), Unknown()},
        {"values", "a string without its closing quote", kFile4 + "\"Master\"=\"ab\r\n\"Access\"=\"c\"\r\n",
         Unknown(), Unknown()},
        {"values", "an escape in the name", kFile4 + "\"Ma\\ster\"=hex:11\r\n\"Acc\\\"ess\"=hex:22\r\n", Unknown(),
         Unknown()},
        {"values", "dword forms", kFile4 + "\"Master\"=dword:  1 \r\n\"Access\"=dword:000000001\r\n",
         Unknown(), Unknown()},
        {"values", "hex(N) forms", kFile4 + "\"Master\"=hex(0003):11\r\n\"Access\"=hex( 3):22\r\n", Unknown(),
         Unknown()},
        {"values", "hex(2) and hex(7) of a REGEDIT4 file",
         kFile4 + "\"Master\"=hex(2):41,42\r\n\"Access\"=hex(7):41,00,42,00\r\n", Set("AB" + nul),
         Set("A" + nul + "B" + nul)},
        {"values", "hex(2) and hex(7) of a version 5 file",
         Utf16(kHeader5 + kKey +
               "\"Master\"=hex(2):41,00,42,00\r\n\"Access\"=hex(7):41,00,00,00,e9,00,00,00,00,00\r\n"),
         Set("AB" + nul), Set("A" + nul + "\xe9" + nul + nul)},
        {"values", "hex(2) where header and encoding disagree", Utf16(kFile4 + "\"Master\"=hex(2):41,00,42,00\r\n"),
         Unknown(), Unknown()},
        {"values", "hex(2) where encoding and header disagree", kHeader5 + kKey + "\"Access\"=hex(2):41,00,42,00\r\n",
         Unknown(), Unknown()},
        {"values", "hex(1) of odd length in UTF-16", Utf16(kHeader5 + kKey + "\"Master\"=hex(1):41,00,42\r\n"),
         Unknown(), Unknown()},
        {"values", "strings of a version 5 file in code page 1252",
         Utf16(kHeader5 + kKey + "\"Master\"=\"x\xe2\x82\xac\xc3\xa9\xc2\x81\"\r\n\"Access\"=\"x\xc4\x80\"\r\n"),
         Unknown(), Unknown()},
        {"values", "a string of bytes above 127 in a REGEDIT4 file", kFile4 + "\"Master\"=\"\x80\xe9\xff\\\\\"\r\n",
         Set("\x80\xe9\xff\\" + nul), Untouched()},
        {"values", "300 bytes", kFile4 + longHex, Set("\x78" + std::string(299, '\x7a')), Untouched()},

        // The exact forms regedit and scramble --reg write, read for certain.
        {"exact", "LF line ends, names in other letter cases, a dword",
         "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\denholt\\Quorvane\\PASSWORDS]\n\"mASTER\"=hex:11,\\\n  22\n"
         "\"access\"=dword:0000abCD\n",
         Set("\x11\x22"), Set(Bytes({0xcd, 0xab, 0, 0}))},
        {"exact", "the key deleted, then made again",
         kFile4 + "\"Master\"=hex:11\r\n\"Access\"=hex:22\r\n\r\n[-HKEY_LOCAL_MACHINE\\Software\\Denholt]\r\n\r\n" +
             kKey + "\"Master\"=hex:33\r\n",
         Set("\x33"), Deleted()},
        {"exact", "empty data, comments, the default value",
         kFile4 + ";c\\\r\n\r\n\"Master\"=hex:\r\n@=\"d\"\r\n\"Access\"=\"\"\r\n", Set(""), Set(nul)},
        {"exact", "hex(N) as regedit writes N",
         kFile4 + "\"Master\"=hex(0):11\r\n\"Access\"=hex(b):01,02,03,04,05,06,07,08\r\n", Set("\x11"),
         Set(Bytes({1, 2, 3, 4, 5, 6, 7, 8}))},
        {"exact", "a long string in another key, a deletion below",
         kHeader4 + "[HKEY_CURRENT_USER\\Software\\X Y]\r\n\"Long\"=\"" + std::string(5000, 'y') + "\"\r\n" + kKey +
             "\"Access\"=\"a\\\\b\\\"c\"\r\n\"Master\"=-\r\n",
         Deleted(), Set("a\\b\"c" + nul)},

        // Spellings Wine's regedit reads by wcstoul and iswxdigit, and overflows
        // that make it skip later lines: audit reads none of them.
        {"tricks", "hex( 0x3)", kFile4 + "\"Master\"=hex( 0x3):11\r\n\"Access\"=hex:22\r\n", Unknown(), Unknown()},
        {"tricks", "hex(+0X0), hex(-0x3)", kFile4 + "\"Master\"=hex(+0X0):11\r\n\"Access\"=hex(-0x3):22\r\n",
         Unknown(), Unknown()},
        {"tricks", "fullwidth and Arabic-Indic digits in hex(N)",
         Utf16(kHeader5 + kKey + "\"Master\"=hex(\xef\xbc\x93):11\r\n\"Access\"=hex(\xd9\xa3):22\r\n"), Unknown(),
         Unknown()},
        {"tricks", "an ideographic space in hex(N)",
         Utf16(kHeader5 + kKey + "\"Master\"=hex(\xe3\x80\x80" "3):11\r\n"), Unknown(), Unknown()},
        {"tricks", "a dword of fullwidth digits",
         Utf16(kHeader5 + kKey + "\"Master\"=dword:\xef\xbc\x90\xef\xbc\x90\xef\xbc\x90\xef\xbc\x90\xef\xbc\x90"
                                 "\xef\xbc\x90\xef\xbc\x97\xef\xbc\x98\r\n"),
         Unknown(), Unknown()},
        {"tricks", "an overflow under another key",
         kHeader4 + kOtherKey + "\"X\"=hex(100000000):00\r\n" + kKey + "\"Master\"=hex:11\r\n\"Access\"=-\r\n",
         Unknown(), Unknown()},
        {"tricks", "a byte of nine digits", kFile4 + "\"X\"=hex:fffffffff\r\n\"Master\"=hex:11\r\n", Unknown(),
         Unknown()},
        {"tricks", "a continuation line that starts with a fullwidth digit",
         Utf16(kHeader5 + kKey + "\"Master\"=hex:11,\\\r\n  \xef\xbc\x90" "7,22\r\n"), Unknown(), Unknown()},
        {"tricks", "the key deleted, made again, hex( 0x0)",
         kFile4 + "[-HKEY_LOCAL_MACHINE\\Software\\Denholt\\Quorvane\\Passwords]\r\n" + kKey +
             "\"Master\"=hex( 0x0):11\r\n\"Access\"=-\r\n",
         Unknown(), Unknown()},

        // The file as a whole.
        {"files", "a UTF-8 file", "\xef\xbb\xbf" + kHeader5 + kKey + "\"Master\"=hex:11\r\n", Unknown(), Unknown()},
        {"files", "a header ending in a blank", "REGEDIT4 \r\n" + kKey + "\"Master\"=hex:11\r\n", Unknown(),
         Unknown()},
        {"files", "a header in another letter case", "regedit4\r\n" + kKey + "\"Master\"=hex:11\r\n", Refused(),
         Refused()},
        {"files", "a version 5 file", Utf16(kHeader5 + kKey + "\"Master\"=hex:11,\\\r\n  22\r\n\"Access\"=-\r\n"),
         Set("\x11\x22"), Deleted()},
    };
}

}  // namespace reg_cases
