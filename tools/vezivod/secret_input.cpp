#include "secret_input.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "messages.h"
#include "platform.h"
#include "tools/common/code_page.h"

namespace vezivod {
namespace {

bool IsStdin(const SecretSource& source) {
    return source.file != nullptr && std::strcmp(source.file, "-") == 0;
}

enum class LineResult { kRead, kNul, kTooLong, kError, kNotText, kStrayCr };

// The first line of a file or stream, read as text (a byte-order mark
// dropped, UTF-16 after its mark) and converted into the code page as it
// comes, one UTF-8 byte at a time; the rest of the line is not read.
struct LineReader {
    TextDecoder text;
    Utf8Decoder utf8;
    CodePageWriter writer;
    std::size_t position = 0;  // UTF-8 bytes taken
    std::size_t start = 0;     // where the character being decoded starts
    std::uint8_t lead = 0;     // and its first byte
    bool carriageReturn = false;  // a CR read, which only an LF may follow
    std::size_t crAt = 0;         // a CR refused: its place in the line, from 1
    bool ended = false;
    LineResult result = LineResult::kRead;
};

void Stop(LineReader* reader, LineResult result) {
    reader->result = result;
    reader->ended = true;
}

// A line ends at LF or CR LF; a CR anywhere else is refused, as every
// reader of a value refuses it, rather than dropped or kept.
void TakeByte(LineReader* reader, std::uint8_t byte) {
    if (reader->carriageReturn) {
        if (byte == '\n') return Stop(reader, LineResult::kRead);
        return Stop(reader, LineResult::kStrayCr);
    }
    if (reader->utf8.need == 0) {
        if (byte == '\n') return Stop(reader, LineResult::kRead);
        if (byte == '\0') return Stop(reader, LineResult::kNul);
        if (byte == '\r') {
            reader->carriageReturn = true;
            reader->crAt = reader->writer.result.characters + 1;
            return;
        }
        reader->start = reader->position;
        reader->lead = byte;
    }
    ++reader->position;
    std::uint32_t c = 0;
    switch (Utf8Step(&reader->utf8, byte, &c)) {
    case DecodeStep::kCharacter:
        if (!CodePageWriterPut(&reader->writer, c, reader->start)) {
            Stop(reader, reader->writer.result.status == CodePageStatus::kNoRoom ? LineResult::kTooLong
                                                                                   : LineResult::kNotText);
        }
        break;
    case DecodeStep::kMore:
        break;
    case DecodeStep::kInvalid:
        CodePageWriterInvalid(&reader->writer, reader->lead, reader->start);
        Stop(reader, LineResult::kNotText);
        break;
    }
}

// Hands on what the text decoder gives for count bytes of data.
void TakeBytes(LineReader* reader, const char* data, std::size_t count) {
    for (std::size_t i = 0; i < count && !reader->ended; ++i) TakeByte(reader, static_cast<std::uint8_t>(data[i]));
}

// Reads the first line of fd into buffer, at most room characters. Reads in
// parts, as a terminal hands over a line at a time; each part is wiped after
// use.
void ReadFirstLine(int fd, LineReader* reader) {
    char part[512];
    char decoded[kTextDecoderOut];
    while (!reader->ended) {
        const long count = ReadSome(fd, part, sizeof(part));
        if (count < 0) {
            Stop(reader, LineResult::kError);
            break;
        }
        if (count == 0) {
            TakeBytes(reader, decoded, TextDecoderEnd(&reader->text, decoded));
            if (reader->text.failed) {
                Stop(reader, LineResult::kNotText);
            } else if (!reader->ended && reader->carriageReturn) {
                Stop(reader, LineResult::kStrayCr);
            } else if (!reader->ended && reader->utf8.need != 0) {
                // The text ends inside a character.
                CodePageWriterInvalid(&reader->writer, reader->lead, reader->start);
                Stop(reader, LineResult::kNotText);
            }
            break;
        }
        for (long i = 0; i < count && !reader->ended; ++i) {
            TakeBytes(reader, decoded, TextDecoderFeed(&reader->text, static_cast<std::uint8_t>(part[i]), decoded));
            if (reader->text.failed) Stop(reader, LineResult::kNotText);
        }
    }
    SecureWipe(part);
    SecureWipe(decoded);
}

// Where a secret came from, for messages: "the key", "the key in 'k.txt'",
// "the key from standard input".
void NameSource(const SecretSource& source, const SecretKind& kind, char* text, std::size_t size) {
    if (source.file == nullptr) {
        std::snprintf(text, size, "the %s", kind.noun);
    } else if (IsStdin(source)) {
        std::snprintf(text, size, "the %s from standard input", kind.noun);
    } else {
        std::snprintf(text, size, "the %s in '%s'", kind.noun, source.file);
    }
}

// One line for text that does not convert into the code page.
void RefuseText(const SecretSource& source, const SecretKind& kind, const CodePageResult& result, bool utf16) {
    char what[160];
    NameSource(source, kind, what, sizeof(what));
    char line[400];
    DescribeCodePageFailure(result, TextCodePage(), what, utf16 ? "UTF-16" : "UTF-8", line, sizeof(line));
    if (result.status == CodePageStatus::kUnmapped) {
        Refuse("%s ('--codepage' names the setup's code page)", line);
    } else {
        Refuse("%s", line);
    }
    SecureWipe(line);
}

}  // namespace

SecretSource OptionSource(const Args& args, OptionId textOption, OptionId fileOption) {
    SecretSource source;
    source.text = args.Value(textOption);
    source.file = args.Value(fileOption);
    return source;
}

SecretSource OperandSource(const char* operand) {
    SecretSource source;
    if (operand != nullptr && std::strcmp(operand, "-") == 0) {
        source.file = operand;
    } else {
        source.text = operand;
    }
    return source;
}

SecretSource OperandSource(const Args& args) {
    const OptionId fileOption = args.command != nullptr ? args.command->operandFile : kOptionCount;
    if (fileOption != kOptionCount && args.Has(fileOption)) {
        SecretSource source;
        source.file = args.Value(fileOption);
        return source;
    }
    return OperandSource(args.operands[0]);
}

bool AtMostOneFromStdin(std::initializer_list<SecretSource> sources) {
    int fromStdin = 0;
    for (const SecretSource& source : sources) fromStdin += IsStdin(source) ? 1 : 0;
    if (fromStdin <= 1) return true;
    UsageError("standard input ('-') can give only one value");
    return false;
}

bool ReadSecret(const SecretSource& source, const SecretKind& kind, char* buffer, std::size_t size,
                std::size_t* length) {
    *length = 0;
    buffer[0] = '\0';
    // One character more than the longest text, to tell a text too long.
    const std::size_t room = kind.maxLength + 1 < size - 1 ? kind.maxLength + 1 : size - 1;
    if (source.file == nullptr) {
        // An argument: UTF-8, converted into the buffer as it is read; an
        // empty one is what the user asked for.
        const char* text = source.text != nullptr ? source.text : "";
        const std::size_t argumentRoom = kind.maxLength + 1 < size ? kind.maxLength + 1 : size;
        const CodePageResult result = Utf8ToCodePage(TextCodePage(), text, std::strlen(text), buffer, argumentRoom);
        if (result.status == CodePageStatus::kOk) {
            *length = result.length;
            return true;
        }
        if (result.status == CodePageStatus::kNoRoom) {
            Fail(kind.tooLong);
        } else {
            RefuseText(source, kind, result, false);
        }
        SecureWipe(buffer, size);
        return false;
    }

    const bool fromStdin = IsStdin(source);
    const int fd = fromStdin ? kStdinFd : OpenForReading(source.file);
    if (fd < 0) {
        const int error = errno;
        Refuse("cannot open the %s file '%s': %s%s", kind.noun, source.file, std::strerror(error),
               error == ENOENT && LooksLikeWindowsPath(source.file) ? WindowsPathHint() : "");
        return false;
    }
    const bool terminal = IsTerminal(fd);
    if (terminal) {
        if (!TurnEchoOff(fd)) {
            if (!fromStdin) CloseFd(fd);
            Refuse("cannot turn off the terminal's echo to read the %s", kind.noun);
            return false;
        }
        std::fprintf(stderr, "%s: ", kind.noun);
        std::fflush(stderr);
    }
    LineReader reader;
    CodePageWriterStart(&reader.writer, TextCodePage(), buffer, room + 1);
    ReadFirstLine(fd, &reader);
    const int readError = errno;
    if (terminal) {
        RestoreEcho();
        std::fputc('\n', stderr);
    }
    if (!fromStdin) CloseFd(fd);
    const CodePageResult converted = CodePageWriterFinish(&reader.writer);
    const std::size_t read = converted.length;
    LineResult result = reader.result;
    if (result == LineResult::kRead && read > kind.maxLength) result = LineResult::kTooLong;
    switch (result) {
    case LineResult::kRead:
        if (read != 0) {
            *length = read;
            SecureWipe(&reader, sizeof(reader));
            return true;
        }
        // An empty file or line, Enter or Ctrl-D at the prompt: never taken
        // for an empty value, which only an argument gives.
        if (terminal) {
            Refuse("no %s typed (an empty one is given as the argument '')", kind.noun);
        } else if (fromStdin) {
            Refuse("empty %s from standard input (an empty one is given as the argument '')", kind.noun);
        } else {
            Refuse("empty %s in '%s' (an empty one is given as the argument '')", kind.noun, source.file);
        }
        break;
    case LineResult::kNul:
        Refuse("NUL byte in the %s", kind.noun);
        break;
    case LineResult::kStrayCr: {
        char what[160];
        NameSource(source, kind, what, sizeof(what));
        Refuse("character %u of %s is a CR that does not end the line (a line ends at LF or CR LF)", static_cast<unsigned>(reader.crAt),
               what);
        break;
    }
    case LineResult::kTooLong:
        Fail(kind.tooLong);
        break;
    case LineResult::kNotText:
        if (reader.text.failed) {
            char what[160];
            NameSource(source, kind, what, sizeof(what));
            Refuse("%s is not UTF-16 text: it holds half a surrogate pair or half a unit", what);
        } else {
            RefuseText(source, kind, converted, TextDecoderIsUtf16(reader.text));
        }
        break;
    case LineResult::kError:
        if (fromStdin) {
            Refuse("cannot read the %s from standard input: %s", kind.noun, std::strerror(readError));
        } else {
            Refuse("cannot read the %s file '%s': %s", kind.noun, source.file, std::strerror(readError));
        }
        break;
    }
    SecureWipe(&reader, sizeof(reader));
    SecureWipe(buffer, size);
    return false;
}

}  // namespace vezivod
