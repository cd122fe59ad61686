// Secrets (passwords, keys, codes, stored values) from the command line, a
// file or standard input. Only the command line shows in a process list, so
// every secret also has a form that keeps it off it.
#pragma once

#include <cstddef>
#include <initializer_list>

#include "command_line.h"
#include "common/secure_wipe.h"

namespace vezivod {

// What a secret is, for messages and the prompt, and how long it may be.
struct SecretKind {
    const char* noun;        // "password"
    std::size_t maxLength;   // the longest text taken
    const char* tooLong;     // the message for a longer one
};

// Where one secret comes from: its text on the command line, or the first
// line of a file ("-" for standard input).
struct SecretSource {
    const char* text = nullptr;
    const char* file = nullptr;
};

// A secret given by an option (its text) or by its twin -file option.
SecretSource OptionSource(const Args& args, OptionId textOption, OptionId fileOption);
// A secret given as an operand: "-" reads standard input.
SecretSource OperandSource(const char* operand);
// The command's operand, or the file its -file option names.
SecretSource OperandSource(const Args& args);

// Standard input holds one line for one secret: false, after one line on
// stderr, when more than one source would read it.
bool AtMostOneFromStdin(std::initializer_list<SecretSource> sources);

// Takes a secret into buffer (size bytes, at least kind.maxLength + 2) and
// its length into *length, as text of the code page (TextCodePage): read as
// UTF-8 and converted without best fit. From a file, the first line without
// its LF or CR LF, a UTF-8 byte-order mark dropped, UTF-16 after a UTF-16
// mark. A character the page lacks, text that is not UTF-8, a NUL byte, a
// text of more than kind.maxLength characters, an empty value from a file,
// standard input or the prompt (only an argument may be empty) or a failed
// read is refused with one line on stderr (false). A terminal gets a prompt
// on stderr and is read without echo. Every byte read passes through buffer
// only, or through a wiped part of the stack.
bool ReadSecret(const SecretSource& source, const SecretKind& kind, char* buffer, std::size_t size,
                std::size_t* length);

// A secret in a buffer of its own, wiped when it goes out of scope.
template <std::size_t N>
struct Secret {
    char text[N] = {};
    std::size_t length = 0;

    Secret() = default;
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    ~Secret() { SecureWipe(text); }
};

template <std::size_t N>
bool ReadSecret(const SecretSource& source, const SecretKind& kind, Secret<N>* secret) {
    static_assert(N >= 2, "room for a text and its terminator");
    return ReadSecret(source, kind, secret->text, N, &secret->length);
}

}  // namespace vezivod
