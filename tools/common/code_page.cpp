/*
 * Converts text between UTF-8, UTF-16 and the single-byte code pages that have a table in
 * kCodePageTables. Each table is read two ways: byCharacter, a sorted list searched to turn a
 * character into a byte, and high, indexed by byte minus 0x80 to turn a byte into a character.
 * Utf8Step and Utf16Step decode one byte or unit per call and keep their state between calls.
 * CodePageWriter gathers output bytes and keeps only the first failure in a CodePageResult, which
 * DescribeCodePageFailure turns into a message. TextDecoder reads a byte-order mark from the first
 * one to three bytes, then passes UTF-8 through or converts UTF-16 to UTF-8.
 */
#include "code_page.h"

#include <cstdio>
#include <cstring>

#include "code_page_tables.h"

namespace {

// A linear scan by page number; a number with no table gives nullptr.
const CodePageTable* FindTable(unsigned codePage) {
    for (const CodePageTable& table : kCodePageTables) {
        if (table.number == codePage) return &table;
    }
    return nullptr;
}

// C0 controls, DEL and the C1 controls 0x80 to 0x9F.
bool IsControl(std::uint32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

bool IsPrivateUse(std::uint32_t c) { return c >= 0xE000 && c <= 0xF8FF; }

}  // namespace

bool IsSupportedCodePage(unsigned codePage) { return FindTable(codePage) != nullptr; }

// Takes one to four decimal digits with no sign or leading zero: "1252" gives 1252, while "01252"
// and "12520" fail. The page must also have a table, and *codePage is left alone on failure.
bool ParseCodePage(const char* text, unsigned* codePage) {
    if (text == nullptr || text[0] < '1' || text[0] > '9') return false;
    unsigned value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        // The fifth digit is rejected before it is added, so value stays below 10000 and cannot
        // overflow.
        if (*p < '0' || *p > '9' || p - text >= 4) return false;
        value = value * 10 + static_cast<unsigned>(*p - '0');
    }
    if (!IsSupportedCodePage(value)) return false;
    *codePage = value;
    return true;
}

bool CodePageByteFor(unsigned codePage, std::uint32_t c, std::uint8_t* byte) {
    // ASCII maps to itself without a table, so it succeeds even for a page with no table.
    if (c < 0x80) {
        *byte = static_cast<std::uint8_t>(c);
        return true;
    }
    const CodePageTable* table = FindTable(codePage);
    if (table == nullptr || c > 0xFFFF) return false;
    // The search reads entries 0 to 127 and relies on them being sorted by character.
    std::size_t low = 0;
    std::size_t high = 128;
    while (low < high) {
        const std::size_t middle = (low + high) / 2;
        const std::uint32_t candidate = table->byCharacter[middle].character;
        if (candidate == c) {
            *byte = table->byCharacter[middle].byte;
            return true;
        }
        if (candidate < c) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return false;
}

bool CodePageCharacterOf(unsigned codePage, std::uint8_t byte, std::uint32_t* c) {
    if (byte < 0x80) {
        *c = byte;
        return true;
    }
    const CodePageTable* table = FindTable(codePage);
    if (table == nullptr) return false;
    *c = table->high[byte - 0x80];
    return true;
}

// ASCII controls are not text either, and high bytes are not text on a page with no table.
bool CodePageByteIsText(unsigned codePage, std::uint8_t byte) {
    std::uint32_t c = 0;
    return CodePageCharacterOf(codePage, byte, &c) && !IsControl(c) && !IsPrivateUse(c);
}

// Lead bytes 0xC0, 0xC1 and 0xF5 and above are refused at once. least is the smallest value each
// length may carry, so overlong forms fail at the end: E2 82 AC builds 0x2, then 0x82, then
// 0x20AC, which passes because it is at least 0x800.
DecodeStep Utf8Step(Utf8Decoder* decoder, std::uint8_t byte, std::uint32_t* c) {
    if (decoder->need == 0) {
        if (byte < 0x80) {
            *c = byte;
            return DecodeStep::kCharacter;
        }
        if (byte >= 0xC2 && byte <= 0xDF) {
            *decoder = {static_cast<std::uint32_t>(byte & 0x1F), 1, 0x80};
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            *decoder = {static_cast<std::uint32_t>(byte & 0x0F), 2, 0x800};
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            *decoder = {static_cast<std::uint32_t>(byte & 0x07), 3, 0x10000};
        } else {
            return DecodeStep::kInvalid;
        }
        return DecodeStep::kMore;
    }
    // The byte that breaks a sequence is consumed and is not retried as a new lead.
    if ((byte & 0xC0) != 0x80) {
        *decoder = Utf8Decoder{};
        return DecodeStep::kInvalid;
    }
    decoder->partial = decoder->partial << 6 | (byte & 0x3Fu);
    if (--decoder->need != 0) return DecodeStep::kMore;
    const std::uint32_t value = decoder->partial;
    const std::uint32_t least = decoder->least;
    *decoder = Utf8Decoder{};
    // The state is cleared before this check, so the next byte starts fresh whether the value
    // passed or not.
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return DecodeStep::kInvalid;
    *c = value;
    return DecodeStep::kCharacter;
}

// D83D then DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
DecodeStep Utf16Step(Utf16Decoder* decoder, std::uint16_t unit, std::uint32_t* c) {
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (decoder->high != 0) {
        const std::uint32_t first = decoder->high;
        decoder->high = 0;
        // A high surrogate followed by anything but a low one drops both units.
        if (!low) return DecodeStep::kInvalid;
        *c = 0x10000 + ((first - 0xD800) << 10) + (unit - 0xDC00u);
        return DecodeStep::kCharacter;
    }
    if (high) {
        decoder->high = unit;
        return DecodeStep::kMore;
    }
    if (low) return DecodeStep::kInvalid;
    *c = unit;
    return DecodeStep::kCharacter;
}

// Writes 1 to 4 bytes, chosen by the range of c, so out needs room for 4.
std::size_t EncodeUtf8(std::uint32_t c, char* out) {
    auto put = [out](std::size_t i, std::uint32_t value) {
        out[i] = static_cast<char>(static_cast<std::uint8_t>(value));
    };
    if (c < 0x80) {
        put(0, c);
        return 1;
    }
    if (c < 0x800) {
        put(0, 0xC0 | c >> 6);
        put(1, 0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        put(0, 0xE0 | c >> 12);
        put(1, 0x80 | (c >> 6 & 0x3F));
        put(2, 0x80 | (c & 0x3F));
        return 3;
    }
    put(0, 0xF0 | c >> 18);
    put(1, 0x80 | (c >> 12 & 0x3F));
    put(2, 0x80 | (c >> 6 & 0x3F));
    put(3, 0x80 | (c & 0x3F));
    return 4;
}

// Must come before Put, Invalid and Finish. Clearing result matters because Put refuses everything
// once its status is not kOk.
void CodePageWriterStart(CodePageWriter* writer, unsigned codePage, char* out, std::size_t size) {
    writer->codePage = codePage;
    writer->out = out;
    writer->size = size;
    writer->result = CodePageResult{};
}

// at is the caller's input position of the character. A failure stays recorded, so later calls
// change nothing and the first fault is the one reported.
bool CodePageWriterPut(CodePageWriter* writer, std::uint32_t c, std::size_t at) {
    CodePageResult& result = writer->result;
    if (result.status != CodePageStatus::kOk) return false;
    std::uint8_t byte = 0;
    if (!CodePageByteFor(writer->codePage, c, &byte)) {
        result.status = CodePageStatus::kUnmapped;
        result.at = at;
        result.character = c;
        return false;
    }
    // One byte is kept for the terminator: with size 4, three bytes fit.
    if (result.length + 1 >= writer->size) {
        result.status = CodePageStatus::kNoRoom;
        result.at = at;
        return false;
    }
    writer->out[result.length++] = static_cast<char>(byte);
    ++result.characters;
    return true;
}

// Always returns false so the caller stops, and it never overwrites an earlier failure.
bool CodePageWriterInvalid(CodePageWriter* writer, std::uint32_t unit, std::size_t at) {
    CodePageResult& result = writer->result;
    if (result.status == CodePageStatus::kOk) {
        result.status = CodePageStatus::kInvalidInput;
        result.at = at;
        result.character = unit;
    }
    return false;
}

CodePageResult CodePageWriterFinish(CodePageWriter* writer) {
    if (writer->size != 0) {
        // A full buffer is cut at size - 1; with size 0 nothing is written.
        const std::size_t end = writer->result.length < writer->size ? writer->result.length : writer->size - 1;
        writer->out[end] = '\0';
    }
    return writer->result;
}

CodePageResult Utf8ToCodePage(unsigned codePage, const char* text, std::size_t length, char* out,
                              std::size_t size) {
    CodePageWriter writer;
    CodePageWriterStart(&writer, codePage, out, size);
    Utf8Decoder decoder;
    std::size_t start = 0;
    // start and lead are taken at each sequence's first byte, so a fault found later in that
    // sequence is reported where it began.
    std::uint8_t lead = 0;
    bool going = true;
    // Each character takes one byte or more and gives one, so out never
    // passes the byte being read: out may be text.
    for (std::size_t i = 0; i < length && going; ++i) {
        const auto byte = static_cast<std::uint8_t>(text[i]);
        if (decoder.need == 0) {
            start = i;
            lead = byte;
        }
        std::uint32_t c = 0;
        switch (Utf8Step(&decoder, byte, &c)) {
        case DecodeStep::kCharacter:
            going = CodePageWriterPut(&writer, c, start);
            break;
        case DecodeStep::kMore:
            break;
        case DecodeStep::kInvalid:
            // The sequence's first byte is the one at fault: a Latin-1 'ä'
            // (0xE4) begins a three-byte sequence that the next letter ends.
            going = CodePageWriterInvalid(&writer, lead, start);
            break;
        }
    }
    // Input that ends inside a sequence fails at that sequence's lead byte.
    if (going && decoder.need != 0) CodePageWriterInvalid(&writer, lead, start);
    return CodePageWriterFinish(&writer);
}

// out must not be text: one byte may grow into three, so writing would overtake reading.
CodePageResult CodePageToUtf8(unsigned codePage, const char* text, std::size_t length, char* out,
                              std::size_t size) {
    CodePageResult result;
    for (std::size_t i = 0; i < length; ++i) {
        const auto byte = static_cast<std::uint8_t>(text[i]);
        std::uint32_t c = 0;
        if (!CodePageCharacterOf(codePage, byte, &c)) {
            result.status = CodePageStatus::kUnmapped;
            result.at = i;
            result.character = byte;
            break;
        }
        char bytes[4];
        const std::size_t count = EncodeUtf8(c, bytes);
        // >= keeps a byte for the terminator; at is the input byte's index.
        if (result.length + count >= size) {
            result.status = CodePageStatus::kNoRoom;
            result.at = i;
            break;
        }
        std::memcpy(out + result.length, bytes, count);
        result.length += count;
        ++result.characters;
    }
    if (size != 0) out[result.length < size ? result.length : size - 1] = '\0';
    return result;
}

void DescribeCodePageFailure(const CodePageResult& result, unsigned codePage, const char* what,
                             const char* encoding, char* line, std::size_t size) {
    // Positions are shown from 1: at + 1 for bad input, and characters + 1 for an unmapped
    // character, since characters counts those already written.
    if (size == 0) return;
    line[0] = '\0';
    switch (result.status) {
    case CodePageStatus::kOk:
        break;
    case CodePageStatus::kNoRoom:
        std::snprintf(line, size, "%s is too long", what);
        break;
    // The place and the page only: the character or byte at fault may be
    // part of a secret, and a line in a log must not hold a piece of one.
    case CodePageStatus::kInvalidInput:
        // Only the encoding name decides whether the position counts units or bytes.
        if (std::strncmp(encoding, "UTF-16", 6) == 0) {
            std::snprintf(line, size, "%s is not %s text: unit %zu is half a surrogate pair", what, encoding,
                          result.at + 1);
        } else {
            std::snprintf(line, size, "%s is not %s text: byte %zu begins no valid character", what, encoding,
                          result.at + 1);
        }
        break;
    case CodePageStatus::kUnmapped:
        if (IsSupportedCodePage(codePage)) {
            std::snprintf(line, size, "character %zu of %s is not in code page %u", result.characters + 1, what,
                          codePage);
        } else {
            std::snprintf(line, size,
                          "character %zu of %s is not ASCII, and code page %u is none of the single-byte pages "
                          "874 and 1250 to 1258",
                          result.characters + 1, what, codePage);
        }
        break;
    }
}

namespace {

// Writes the held bytes unchanged as UTF-8, up to three of them, and fixes the form so later bytes
// pass straight through.
std::size_t HandOnHead(TextDecoder* decoder, char* out) {
    const std::size_t count = decoder->headCount;
    std::memcpy(out, decoder->head, count);
    decoder->headCount = 0;
    decoder->form = TextDecoder::Form::kUtf8;
    return count;
}

}  // namespace

// Returns how many bytes went to out, which needs room for four. After a failure every call
// returns 0.
std::size_t TextDecoderFeed(TextDecoder* decoder, std::uint8_t byte, char* out) {
    if (decoder->failed) return 0;
    switch (decoder->form) {
    case TextDecoder::Form::kUnknown: {
        // The first bytes wait until they are a mark or cannot be one.
        std::uint8_t* head = decoder->head;
        head[decoder->headCount++] = byte;
        if (decoder->headCount == 1) {
            // Only EF, FF and FE can begin a mark: EF BB BF, FF FE or FE FF.
            if (byte == 0xEF || byte == 0xFF || byte == 0xFE) return 0;
            return HandOnHead(decoder, out);
        }
        if (decoder->headCount == 2) {
            if (head[0] == 0xFF && head[1] == 0xFE) decoder->form = TextDecoder::Form::kUtf16Le;
            if (head[0] == 0xFE && head[1] == 0xFF) decoder->form = TextDecoder::Form::kUtf16Be;
            // A UTF-16 mark is dropped and writes nothing.
            if (decoder->form != TextDecoder::Form::kUnknown) {
                decoder->headCount = 0;
                return 0;
            }
            if (head[0] == 0xEF && head[1] == 0xBB) return 0;
            return HandOnHead(decoder, out);
        }
        // EF BB BF is dropped; EF BB followed by anything else is passed on as three bytes.
        if (head[2] == 0xBF) {
            decoder->headCount = 0;
            decoder->form = TextDecoder::Form::kUtf8;
            return 0;
        }
        return HandOnHead(decoder, out);
    }
    case TextDecoder::Form::kUtf8:
        out[0] = static_cast<char>(byte);
        return 1;
    case TextDecoder::Form::kUtf16Le:
    case TextDecoder::Form::kUtf16Be: {
        // The first byte of each pair is held whatever the order: with FF FE first, 41 00 makes
        // unit 0x0041, 'A'.
        if (!decoder->odd) {
            decoder->low = byte;
            decoder->odd = true;
            return 0;
        }
        decoder->odd = false;
        const bool little = decoder->form == TextDecoder::Form::kUtf16Le;
        const auto unit = static_cast<std::uint16_t>(little ? decoder->low | byte << 8 : decoder->low << 8 | byte);
        decoder->low = 0;
        std::uint32_t c = 0;
        switch (Utf16Step(&decoder->utf16, unit, &c)) {
        case DecodeStep::kCharacter:
            return EncodeUtf8(c, out);
        case DecodeStep::kMore:
            return 0;
        case DecodeStep::kInvalid:
            // The failure is permanent, and the bad pair writes nothing.
            decoder->failed = true;
            return 0;
        }
        return 0;
    }
    }
    return 0;
}

// Input shorter than a possible mark, such as a lone EF, is written out here. In UTF-16, a byte
// left without its pair or a high surrogate left unmatched marks the decoder failed.
std::size_t TextDecoderEnd(TextDecoder* decoder, char* out) {
    if (decoder->failed) return 0;
    if (decoder->form == TextDecoder::Form::kUnknown) return HandOnHead(decoder, out);
    if (TextDecoderIsUtf16(*decoder) && (decoder->odd || decoder->utf16.high != 0)) decoder->failed = true;
    return 0;
}
