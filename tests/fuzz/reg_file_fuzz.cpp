// The offline tool's registry-file reader on any bytes, and what the stored
// password check keeps of the values it finds. Checked:
//  - fed in pieces of any size, the reader ends exactly as fed at once: the
//    same result, the same error line, the same values, reasons and notes;
//  - an error is one line; a success reaches a value of a passwords key;
//    a file in doubt has every value it reports in doubt, with its first
//    line outside the exact forms and why, in one line; a file not in doubt
//    has none;
//  - a stored value's description agrees with the check itself: a length
//    is accepted exactly when the password of that length nearest to the
//    stored text (each slot's character read back from it) matches, and is
//    described as keeping at most its own characters.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/password_witness.h"
#include "password/password_format.h"
#include "reg_file.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

std::size_t Kept(const vezivod::RegValue& value) {
    return value.length < vezivod::kRegValueLimit ? value.length : vezivod::kRegValueLimit;
}

bool SameValue(const vezivod::RegValue& a, const vezivod::RegValue& b) {
    return a.state == b.state && a.length == b.length && std::memcmp(a.bytes, b.bytes, Kept(a)) == 0 &&
           a.line == b.line && a.doubt == b.doubt && a.doubtLine == b.doubtLine;
}

void CheckSaid(const vezivod::RegParse& parse, const vezivod::RegValue& value) {
    Require(value.state != vezivod::RegValueState::kAbsent);
    Require((value.state == vezivod::RegValueState::kUnknown) == (parse.doubt != vezivod::RegDoubt::kNone));
    if (value.state != vezivod::RegValueState::kUnknown) return;
    Require(value.doubt == parse.doubt && value.doubtLine == parse.doubtLine && value.doubtLine != 0);
    char line[400];
    vezivod::DescribeRegDoubt(value, 1252, line, sizeof(line));
    Require(line[0] != '\0' && std::strchr(line, '\n') == nullptr);
}

void CheckStored(const vezivod::RegParse& parse, const vezivod::RegValue& value) {
    CheckSaid(parse, value);
    if (value.state != vezivod::RegValueState::kSet || value.length > vezivod::kRegValueLimit) return;
    // A block of exactly the value's size: a read past it is caught.
    std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[value.length + 1]);
    std::memcpy(bytes.get(), value.bytes, value.length);
    StoredPasswordKept kept;
    DescribeStoredPassword(bytes.get(), value.length, &kept);
    const std::size_t textLength = StoredPasswordLength(bytes.get(), value.length);
    bool any = false;
    for (std::size_t length = 1; length <= kMaxScrambleLength; ++length) {
        if (textLength != 0 && bytes[0] == 'x') {
            const std::string witness = PasswordWitness(length, bytes.get(), textLength);
            Require(kept.accepted[length] ==
                    TypedPasswordMatches(witness.c_str(), bytes.get(), value.length, nullptr, 0));
        }
        if (!kept.accepted[length]) continue;
        any = true;
        Require(kept.kept[length].length == length);
        Require(kept.kept[length].cut + kept.kept[length].checked <= length);
    }
    Require(any == (kept.state == StoredPasswordState::kPasswords));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::size_t piece = in.ConsumeIntegralInRange<std::size_t>(1, 64);
    const std::vector<std::uint8_t> file = in.ConsumeRemainingBytes<std::uint8_t>();

    static vezivod::RegParse whole;
    static vezivod::RegParse pieces;
    vezivod::RegParseStart(&whole);
    vezivod::RegParseStart(&pieces);
    const bool wholeOk =
        vezivod::RegParseFeed(&whole, file.data(), file.size()) && vezivod::RegParseFinish(&whole);
    bool piecesOk = true;
    for (std::size_t at = 0; at < file.size() && piecesOk; at += piece) {
        const std::size_t count = file.size() - at < piece ? file.size() - at : piece;
        // Each piece in a block of its own size.
        std::unique_ptr<std::uint8_t[]> part(new std::uint8_t[count]);
        std::memcpy(part.get(), file.data() + at, count);
        piecesOk = vezivod::RegParseFeed(&pieces, part.get(), count);
    }
    piecesOk = piecesOk && vezivod::RegParseFinish(&pieces);

    Require(wholeOk == piecesOk);
    Require(std::strcmp(whole.error, pieces.error) == 0);
    Require(std::strchr(whole.error, '\n') == nullptr);
    Require(wholeOk == (whole.error[0] == '\0'));
    Require(whole.doubt == pieces.doubt && whole.doubtLine == pieces.doubtLine);
    for (int k = 0; k < 2; ++k) {
        Require(whole.keys[k].named == pieces.keys[k].named);
        Require(SameValue(whole.keys[k].master, pieces.keys[k].master));
        Require(SameValue(whole.keys[k].access, pieces.keys[k].access));
    }
    if (wholeOk) {
        Require(vezivod::RegKeyReached(whole.keys[0]) || vezivod::RegKeyReached(whole.keys[1]));
        for (const vezivod::RegPasswordsKey& key : whole.keys) {
            Require(key.named || !vezivod::RegKeyReached(key));
            if (!key.named) continue;
            CheckStored(whole, key.master);
            CheckStored(whole, key.access);
        }
    }
    return 0;
}
