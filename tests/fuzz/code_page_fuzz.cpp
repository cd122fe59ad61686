// The hosts' code-page conversions on any bytes: the first byte chooses the
// page (one of the ten, or 932, which converts ASCII alone), the rest is the
// text. Whatever the text, no conversion writes past its buffer, text that
// converts comes back unchanged, in place or not, and the decoder of files
// hands on text without a mark as it is.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/common/code_page.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned pages = sizeof(kCodePageNumbers) / sizeof(kCodePageNumbers[0]);
    const unsigned page = data[0] % (pages + 1) == pages ? 932 : kCodePageNumbers[data[0] % (pages + 1)];
    const char* text = reinterpret_cast<const char*>(data + 1);
    const std::size_t length = size - 1;

    // Exactly the room a text of length characters needs, on the heap, so
    // that a write past it is caught.
    std::vector<char> out(length + 1);
    const CodePageResult result = Utf8ToCodePage(page, text, length, out.data(), out.size());
    Check(result.length <= length && result.characters == result.length);
    Check(result.status != CodePageStatus::kNoRoom);
    std::vector<char> inPlace(text, text + length);
    inPlace.push_back('\0');
    const CodePageResult again = Utf8ToCodePage(page, inPlace.data(), length, inPlace.data(), inPlace.size());
    Check(again.status == result.status && again.length == result.length && again.at == result.at);
    Check(std::memcmp(inPlace.data(), out.data(), result.length) == 0);
    if (result.status == CodePageStatus::kOk) {
        std::vector<char> back(3 * result.length + 1);
        const CodePageResult shown = CodePageToUtf8(page, out.data(), result.length, back.data(), back.size());
        Check(shown.status == CodePageStatus::kOk && shown.length == length);
        Check(std::memcmp(back.data(), text, length) == 0);
        std::vector<std::uint16_t> wide(result.length + 1);
        const CodePageResult units = CodePageToUtf16(page, out.data(), result.length, wide.data(), wide.size());
        Check(units.status == CodePageStatus::kOk);
        std::vector<char> fromWide(result.length + 1);
        const CodePageResult narrow =
            Utf16ToCodePage(page, wide.data(), units.length, fromWide.data(), fromWide.size());
        Check(narrow.status == CodePageStatus::kOk && narrow.length == result.length);
        Check(std::memcmp(fromWide.data(), out.data(), result.length) == 0);
    } else {
        Check(result.at < length);
        char line[300];
        DescribeCodePageFailure(result, page, "the text", "UTF-8", line, sizeof(line));
        Check(std::strlen(line) > 0);
    }

    // The text as UTF-16 units: never more bytes out than units in.
    const std::size_t count = length / 2;
    std::vector<std::uint16_t> units(count);
    if (count != 0) std::memcpy(units.data(), text, 2 * count);
    std::vector<char> narrow(count + 1);
    const CodePageResult fromUnits = Utf16ToCodePage(page, units.data(), count, narrow.data(), narrow.size());
    Check(fromUnits.status != CodePageStatus::kNoRoom && fromUnits.length <= count);

    // A file without a byte-order mark passes through the decoder as it is.
    TextDecoder decoder;
    std::vector<char> decoded;
    char part[kTextDecoderOut];
    for (std::size_t i = 0; i < length; ++i) {
        const std::size_t n = TextDecoderFeed(&decoder, static_cast<std::uint8_t>(text[i]), part);
        decoded.insert(decoded.end(), part, part + n);
    }
    const std::size_t n = TextDecoderEnd(&decoder, part);
    decoded.insert(decoded.end(), part, part + n);
    const auto first = length != 0 ? static_cast<std::uint8_t>(text[0]) : 0;
    if (length != 0 && first != 0xEF && first != 0xFE && first != 0xFF) {
        Check(!decoder.failed && decoded.size() == length && std::memcmp(decoded.data(), text, length) == 0);
    }
    return 0;
}
