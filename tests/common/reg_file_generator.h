// Registry files from a grammar that mixes the exact forms audit reads with
// their near-misses: numbers spelled as wcstoul and iswxdigit take them
// (blanks of every Unicode space class, signs, 0x, leading zeros, digits of
// other scripts), overflows that make regedit skip later lines, hex data
// continued otherwise, deletions, duplicates, encodings and line ends. Each
// file sets Master and Access of the passwords key, mostly to strong values,
// among other keys and values.
//
// Seeded: a seed gives the same files on every platform. Each file says
// whether the grammar used only exact forms; the native tests hold audit's
// reader to that claim, the Windows test holds audit's verdict to what
// regedit imports. Deletions never reach above Software\Denholt, and other
// keys are Software\Denholt\Other and HKCU\Software\Vezivod Test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "password/scramble.h"

namespace reg_gen {

struct Generated {
    std::string bytes;
    bool exact = true;  // every line, the header and the encoding of the exact forms
};

class Generator {
public:
    explicit Generator(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {
        for (const char* typed : {"Quorvane-77", "open sesame", "Quorvane-7", "kkkkkkkkkkkkkkkkkk", "ab@d"}) {
            std::uint8_t field[kScrambledPasswordSize] = {};
            ScramblePassword(typed, field);
            values_.emplace_back(reinterpret_cast<const char*>(field), StoredPasswordLength(field, 250));
        }
        values_.push_back("x");
    }

    Generated Next() {
        exact_ = true;
        // Most files hold no near-miss or one, so that each trick is met alone
        // among exact lines; some hold a few.
        budget_ = Chance(45) ? 0 : Chance(70) ? 1 : 2 + Draw(3);
        std::u32string text;
        // The encoding, and the header that goes with it.
        enum { kAnsi, kUtf16, kUtf8 } encoding = Chance(50) ? kAnsi : kUtf16;
        bool version5 = encoding == kUtf16;
        if (Near(8)) {
            switch (Draw(3)) {
            case 0:
                version5 = !version5;
                break;
            case 1:
                encoding = kUtf8;
                break;
            default:
                break;  // the header with a blank after it, below
            }
            if (encoding == kUtf8) version5 = Chance(50);
        }
        unicode_ = encoding != kAnsi;
        text += Ascii(version5 ? "Windows Registry Editor Version 5.00" : "REGEDIT4");
        if (!exact_ && encoding != kUtf8 && ((encoding == kUtf16) == version5)) text += U' ';
        ends_ = Draw(10);  // 0-6 CR LF, 7-8 LF, 9 mixed
        if (ends_ == 9 && Near()) {
            ends_ = 10;  // with CR alone, and LF CR; one CR alone for certain
            text += U"\r;c";
        }
        text += End();
        if (Chance(80)) text += End();
        if (Chance(85)) text += PasswordsKey();
        const unsigned items = 2 + Draw(8);
        for (unsigned i = 0; i < items; ++i) text += Item();
        if (Chance(70)) text += End();

        Generated out;
        out.exact = exact_;
        switch (encoding) {
        case kAnsi:
            for (char32_t c : text) AppendAnsi(c, &out.bytes);
            break;
        case kUtf16:
            out.bytes = "\xff\xfe";
            for (char32_t c : text) AppendUtf16(c, &out.bytes);
            break;
        case kUtf8:
            out.bytes = "\xef\xbb\xbf";
            for (char32_t c : text) AppendUtf8(c, &out.bytes);
            break;
        }
        return out;
    }

    // The scrambled texts the values are made of: strong ones first.
    const std::vector<std::string>& Values() const { return values_; }

private:
    std::uint32_t Draw(std::uint32_t n) {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return static_cast<std::uint32_t>((state_ >> 16) % n);
    }
    bool Chance(unsigned percent) { return Draw(100) < percent; }
    // Whether this choice, one of many of its kind in a file (percent: how
    // often), is a near-miss: the file is then not exact.
    bool Near(unsigned percent = 25) {
        if (budget_ == 0 || Draw(1000) >= percent * 10) return false;
        --budget_;
        exact_ = false;
        return true;
    }
    template <typename T>
    const T& Pick(const std::vector<T>& list) {
        return list[Draw(static_cast<std::uint32_t>(list.size()))];
    }

    static std::u32string Ascii(const std::string& text) { return std::u32string(text.begin(), text.end()); }

    std::u32string End() {
        switch (ends_) {
        case 7:
        case 8:
            return U"\n";
        case 9:
            return Chance(50) ? U"\r\n" : U"\n";
        case 10:
            return Pick(std::vector<std::u32string>{U"\r\n", U"\n", U"\r", U"\n\r"});
        default:
            return U"\r\n";
        }
    }

    // White space of the classes wcstoul and iswspace take, and others.
    char32_t Blank() {
        return Pick(std::vector<char32_t>{U' ', U'\t', 0x0B, 0x0C, 0x1C, 0x1F, 0x85, 0xA0, 0x1680, 0x2000, 0x2003,
                                          0x200A, 0x200B, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000, 0xFEFF});
    }

    // A hex digit of value d (0-15) in the spelling of a script: ASCII, or
    // fullwidth, Arabic-Indic, Extended Arabic-Indic, Devanagari, Bengali or
    // Thai digits and fullwidth letters, which iswxdigit or iswdigit may take.
    char32_t Digit(unsigned d, bool other) {
        if (!other || (d >= 10 && Chance(30))) return static_cast<char32_t>(d < 10 ? U'0' + d : U'a' + d - 10);
        if (d >= 10) return static_cast<char32_t>((Chance(50) ? 0xFF41 : 0xFF21) + d - 10);
        static const char32_t kZeros[] = {0xFF10, 0x0660, 0x06F0, 0x0966, 0x09E6, 0x0E50};
        return kZeros[Draw(6)] + d;
    }

    // hex(N)'s number: as regedit writes it, or as a number reader may take it.
    std::u32string TypeNumber(std::uint32_t n) {
        std::u32string digits;
        for (std::uint32_t v = n;; v /= 16) {
            digits.insert(digits.begin(), Digit(v % 16, false));
            if (v < 16) break;
        }
        if (!Near(50)) return digits;
        std::u32string out;
        switch (Draw(8)) {
        case 0:
            out += Blank();
            if (Chance(30)) out += Blank();
            break;
        case 1:
            out += Chance(50) ? U'+' : U'-';
            break;
        case 2:
            out += Chance(50) ? U"0x" : U"0X";
            break;
        case 3:
            out += Blank();
            out += Chance(50) ? U'+' : U'-';
            out += U"0x";
            break;
        case 4:
            out += U'0';
            break;
        case 5:
            return Ascii("100000000");  // over 32 bits: regedit's overflow flag
        case 6:
            for (char32_t& c : digits) c = Digit(static_cast<unsigned>(c >= U'a' ? c - U'a' + 10 : c - U'0'), true);
            if (digits[0] < 0x80) digits[0] = 0xFF10 + (n % 10);  // one digit of another script at least
            break;
        default:
            digits = U"B";  // an upper-case letter
            break;
        }
        out += digits;
        if (Chance(20)) out += Blank();
        return out;
    }

    // One byte of hex data.
    std::u32string Byte(std::uint8_t b) {
        const char* const digits = Chance(80) ? "0123456789abcdef" : "0123456789ABCDEF";
        std::u32string two{static_cast<char32_t>(digits[b >> 4]), static_cast<char32_t>(digits[b & 15])};
        if (!Near(1)) return two;
        switch (Draw(7)) {
        case 0:
            return U"0" + two;
        case 1:
            return std::u32string(1, static_cast<char32_t>(digits[b & 15]));
        case 2:
            return Chance(50) ? U"fffffffff" : U"100000000";
        case 3:
            return U"0x" + two;
        case 4: {
            const char32_t first = Digit(b >> 4, true);
            return std::u32string{first < 0x80 ? 0xFF10 + (b >> 4) % 10 : first, two[1]};
        }
        case 5:
            return std::u32string(1, Blank()) + two;
        default:
            return two + Blank();
        }
    }

    // Bytes as hex data after the type, wrapped as regedit wraps them or
    // otherwise.
    std::u32string HexData(const std::string& bytes) {
        std::u32string out;
        const std::size_t wrap = Chance(50) ? 25 : 1 + Draw(40);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (i != 0) {
                out += U',';
                if (i % wrap == 0) {
                    out += U'\\';
                    if (Near(5)) {
                        // Text after the backslash; an empty line or a comment line inside.
                        out += Pick(std::vector<std::u32string>{U" ;c", End(), End() + U";c"});
                    }
                    out += End();
                    if (Near(5)) {
                        // No spaces, a tab or an ideographic space before the byte, or a
                        // digit of another script first (iswxdigit takes fullwidth ones).
                        const std::u32string lead = Pick(std::vector<std::u32string>{U"", U"\t", U"\x3000", U"  "});
                        out += lead;
                        if (lead == U"  " || Chance(50)) out += 0xFF10 + static_cast<std::uint8_t>(bytes[i]) % 10;
                        out += Byte(static_cast<std::uint8_t>(bytes[i]));
                        continue;
                    }
                    out += std::u32string(1 + Draw(4), U' ');
                }
            }
            out += Byte(static_cast<std::uint8_t>(bytes[i]));
        }
        if (Near()) out += Pick(std::vector<std::u32string>{U",", U",\\", U" ;c"});
        return out;
    }

    // A string's characters: bytes of code page 1252 as the file holds them.
    std::u32string StringData(const std::string& bytes) {
        static const char16_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                           0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                           0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                           0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
        std::u32string out = U"\"";
        for (char byte : bytes) {
            const auto b = static_cast<std::uint8_t>(byte);
            if (b == '\\' || b == '"') out += U'\\';
            out += b >= 0x80 && b < 0xA0 ? static_cast<char32_t>(kHigh[b - 0x80]) : static_cast<char32_t>(b);
        }
        if (Near()) {
            // Ω only where the file can hold it: in an ANSI file its UTF-8
            // bytes are two characters of code page 1252.
            out += unicode_ ? Pick(std::vector<std::u32string>{U"\\n", U"\\0", U"\x3A9"})
                            : Pick(std::vector<std::u32string>{U"\\n", U"\\0"});
            if (Chance(50)) out += U"\"";
        }
        out += U'"';
        if (Near()) out += Pick(std::vector<std::u32string>{U" ;c", U" ", U" \\"});
        return out;
    }

    std::u32string Name() {
        if (Chance(10)) return U"\"Other\"";
        if (Chance(5)) return U"@";
        const bool master = Chance(50);
        if (Near()) {
            return Pick(std::vector<std::u32string>{master ? U"\"Ma\\ster\"" : U"\"Acc\\ess\"",
                                                    master ? U"\"Ma\x17Fter\"" : U"\"Acce\x17F\x17F\"",
                                                    master ? U" \"Master\"" : U"\t\"Access\""});
        }
        const std::u32string name = master ? U"Master" : U"Access";
        std::u32string spelled = name;
        if (Chance(20)) {
            for (char32_t& c : spelled) c = c >= U'a' ? c - 32 : c + 32;
        }
        return U"\"" + spelled + U"\"";
    }

    std::u32string Equals() {
        if (!Near()) return U"=";
        return Pick(std::vector<std::u32string>{U" =", U"= ", U"\x3000="});
    }

    std::u32string Data() {
        // Strong values mostly; weak ones where a near-miss may still come, so
        // that a line read otherwise than audit reads it leaves a weak value.
        const std::string& value = Chance(budget_ > 0 ? 40 : 75) ? values_[Draw(2)] : values_[2 + Draw(4)];
        switch (Draw(10)) {
        case 0:
            return Near() ? U"- ;c" : U"-";
        case 1: {
            std::u32string out = Near() ? U"DWORD:" : U"dword:";
            const std::uint32_t n = Chance(50) ? 0x78 : 0x7d78;
            for (int shift = 28; shift >= 0; shift -= 4) out += Digit((n >> shift) & 15, false);
            if (Near()) {
                const unsigned how = Draw(3);
                if (how == 0) out.erase(6, 1);
                if (how == 1) out.insert(6, 1, U'0');
                if (how == 2) {
                    // Digits of other scripts: regedit reads the dword by its own rules.
                    for (unsigned i = 0; i < 8; ++i) out[6 + i] = Digit((n >> (28 - 4 * i)) & 15, true);
                    out[6] = 0xFF10;
                }
            }
            return out;
        }
        case 2:
        case 3:
            return StringData(value);
        case 4:
        case 5:
        case 6: {
            const std::uint32_t n = Pick(std::vector<std::uint32_t>{0, 3, 3, 0xb, 0x100});
            return U"hex(" + TypeNumber(n) + U"):" + HexData(value);
        }
        default:
            return (Near() ? U"HEX:" : U"hex:") + HexData(value);
        }
    }

    std::u32string PasswordsKey() {
        std::u32string key = U"[HKEY_LOCAL_MACHINE\\Software\\Denholt\\Quorvane\\Passwords]";
        if (Chance(20)) key = U"[HKEY_LOCAL_MACHINE\\SOFTWARE\\DENHOLT\\quorvane\\passwords]";
        if (Near(15)) {
            key = Pick(std::vector<std::u32string>{
                U"[hkey_local_machine\\Software\\Denholt\\Quorvane\\Passwords]",
                U"[HKLM\\Software\\Denholt\\Quorvane\\Passwords]",
                U"[ HKEY_LOCAL_MACHINE\\Software\\Denholt\\Quorvane\\Passwords]",
                U"[HKEY_LOCAL_MACHINE\\Software\\Denholt\\Quorvane\\Passwords\\]",
                U"[HKEY_LOCAL_MACHINE\\Software\\\\Denholt\\Quorvane\\Passwords]",
                U"[HKEY_LOCAL_MACHINE\\Software\\Denholt\\Quorvane\\Passwords] ;c",
                U"[HKEY_LOCAL_MACHINE\\Software\\Denholt\\Quorvane\\Passwords ]",
                U"[HKEY_LOCAL_MACHINE\\Software\\Denholt\\Quorvane\\Pa\x17F\x17Fwords]",
                U"[HKEY_LOCAL_MACHINE\\Software\\Denholt\\Quorvane\\Passwords"});
        }
        return key + End();
    }

    std::u32string Item() {
        const unsigned kind = Draw(100);
        if (kind < 50) return Name() + Equals() + Data() + End();
        if (kind < 62) return PasswordsKey();
        if (kind < 68) {
            // Another value, or an overflow that makes regedit skip the lines after it.
            if (!Near()) return U"\"X\"=hex:01,02" + End();
            return Pick(std::vector<std::u32string>{U"\"X\"=hex(100000000):00", U"\"X\"=hex:100000000",
                                                    U"\"X\"=hex:fffffffff", U"\"X\"=hex:01,\\", U"#c"}) +
                   End();
        }
        if (kind < 76) {
            if (Near()) {
                return Pick(std::vector<std::u32string>{
                           U"[- HKEY_LOCAL_MACHINE\\Software\\Denholt]", U"[-hkey_local_machine\\Software\\Denholt]",
                           U"[-HKEY_LOCAL_MACHINE\\Software\\Denholt\\]", U"[-HKEY_NOWHERE\\x]",
                           U"[-HKEY_LOCAL_MACHINE\\Software\\Denholt\\Quorvane\\Passwords] x"}) +
                       End();
            }
            return (Chance(50) ? U"[-HKEY_LOCAL_MACHINE\\Software\\Denholt\\Quorvane\\Passwords]"
                               : U"[-HKEY_LOCAL_MACHINE\\Software\\Denholt]") +
                   End();
        }
        if (kind < 86) {
            return Pick(std::vector<std::u32string>{U"[HKEY_LOCAL_MACHINE\\Software\\Denholt\\Other]",
                                                    U"[HKEY_CURRENT_USER\\Software\\Vezivod Test]",
                                                    U"[HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Denholt\\Quorvane\\"
                                                    U"Passwords]"}) +
                   End();
        }
        if (Near()) return Pick(std::vector<std::u32string>{U"#c", U" ", U"\t;c", U"\x3000"}) + End();
        return (Chance(50) ? U"" : U"; a comment \\") + End();
    }

    void AppendAnsi(char32_t c, std::string* out) const {
        // Code page 1252's characters as its bytes; any other as UTF-8 bytes,
        // which an ANSI reader takes as several characters.
        static const char16_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                           0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                           0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                           0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            *out += static_cast<char>(c);
            return;
        }
        for (unsigned i = 0; i < 32; ++i) {
            if (kHigh[i] == c) {
                *out += static_cast<char>(0x80 + i);
                return;
            }
        }
        AppendUtf8(c, out);
    }

    static void AppendUtf16(char32_t c, std::string* out) {
        const auto unit = [out](std::uint32_t u) {
            *out += static_cast<char>(u & 0xFF);
            *out += static_cast<char>(u >> 8);
        };
        if (c >= 0x10000) {
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            unit(c);
        }
    }

    static void AppendUtf8(char32_t c, std::string* out) {
        if (c < 0x80) {
            *out += static_cast<char>(c);
        } else if (c < 0x800) {
            *out += static_cast<char>(0xC0 | (c >> 6));
            *out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            *out += static_cast<char>(0xE0 | (c >> 12));
            *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }

    std::uint64_t state_;
    std::vector<std::string> values_;
    bool exact_ = true;
    bool unicode_ = false;
    unsigned budget_ = 0;
    unsigned ends_ = 0;
};

}  // namespace reg_gen
