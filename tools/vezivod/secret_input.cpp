#include "secret_input.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "platform.h"

namespace vezivod {
namespace {

bool IsStdin(const SecretSource& source) {
    return source.file != nullptr && std::strcmp(source.file, "-") == 0;
}

// Reads the first line of fd into buffer, at most room bytes; the rest of
// the line is not read. Reads in parts, as a terminal hands over a line at
// a time; each part is wiped after use.
enum class LineResult { kRead, kNul, kTooLong, kError };

LineResult ReadFirstLine(int fd, char* buffer, std::size_t room, std::size_t* length) {
    char part[512];
    LineResult result = LineResult::kRead;
    *length = 0;
    bool ended = false;
    while (!ended) {
        const long count = ReadSome(fd, part, sizeof(part));
        if (count < 0) {
            result = LineResult::kError;
            break;
        }
        if (count == 0) break;
        for (long i = 0; i < count && !ended; ++i) {
            const char c = part[i];
            if (c == '\n') {
                ended = true;
            } else if (c == '\0') {
                result = LineResult::kNul;
                ended = true;
            } else if (*length == room) {
                result = LineResult::kTooLong;
                ended = true;
            } else {
                buffer[(*length)++] = c;
            }
        }
    }
    SecureWipe(part);
    return result;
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
    if (source.file == nullptr) {
        const char* text = source.text != nullptr ? source.text : "";
        const std::size_t textLength = strnlen(text, kind.maxLength + 1);
        if (textLength > kind.maxLength) {
            Fail(kind.tooLong);
            return false;
        }
        std::memcpy(buffer, text, textLength + 1);
        *length = textLength;
        return true;
    }

    const bool fromStdin = IsStdin(source);
    const int fd = fromStdin ? kStdinFd : OpenForReading(source.file);
    if (fd < 0) {
        Refuse("cannot open the %s file '%s': %s", kind.noun, source.file, std::strerror(errno));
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
    // One byte more than the longest text, for the CR of a CR LF.
    const std::size_t room = kind.maxLength + 1 < size - 1 ? kind.maxLength + 1 : size - 1;
    std::size_t read = 0;
    LineResult result = ReadFirstLine(fd, buffer, room, &read);
    const int readError = errno;
    if (terminal) {
        RestoreEcho();
        std::fputc('\n', stderr);
    }
    if (!fromStdin) CloseFd(fd);
    if (read > 0 && buffer[read - 1] == '\r') --read;
    buffer[read] = '\0';
    if (result == LineResult::kRead && read > kind.maxLength) result = LineResult::kTooLong;
    switch (result) {
    case LineResult::kRead:
        *length = read;
        return true;
    case LineResult::kNul:
        Refuse("NUL byte in the %s", kind.noun);
        break;
    case LineResult::kTooLong:
        Fail(kind.tooLong);
        break;
    case LineResult::kError:
        if (fromStdin) {
            Refuse("cannot read the %s from standard input: %s", kind.noun, std::strerror(readError));
        } else {
            Refuse("cannot read the %s file '%s': %s", kind.noun, source.file, std::strerror(readError));
        }
        break;
    }
    SecureWipe(buffer, size);
    return false;
}

}  // namespace vezivod
