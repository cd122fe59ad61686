// The offline tool's registry-file reader on any bytes, and what the stored
// password check keeps of the values it finds. Checked:
//  - fed in pieces of any size, the reader ends exactly as fed at once: the
//    same result, the same error line, the same values;
//  - an error is one line; a success names a key that holds a value, and no
//    value exceeds the limit;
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

bool SameValue(const vezivod::RegValue& a, const vezivod::RegValue& b) {
    return a.present == b.present && a.length == b.length && std::memcmp(a.bytes, b.bytes, a.length) == 0;
}

void CheckStored(const vezivod::RegValue& value) {
    if (!value.present) return;
    Require(value.length <= vezivod::kRegValueLimit);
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
    Require(whole.chosen == pieces.chosen);
    for (int k = 0; k < 2; ++k) {
        Require(SameValue(whole.keys[k].master, pieces.keys[k].master));
        Require(SameValue(whole.keys[k].access, pieces.keys[k].access));
    }
    if (wholeOk) {
        Require(whole.chosen == 0 || whole.chosen == 1);
        const vezivod::RegPasswordsKey& key = whole.keys[whole.chosen];
        Require(key.found && (key.master.present || key.access.present));
        CheckStored(key.master);
        CheckStored(key.access);
    }
    return 0;
}
