// The startup file cleaned in place, whole or not at all: the one engine
// behind QV_AutoAppend, vezivod.exe clean-startup and the native
// clean-startup.
//
// The file stays the same file (owner, group, mode, ACL, attributes, links
// and identity are kept, because nothing replaces it). It is held for
// writing, no other writer admitted, from before it is read until after the
// last byte is written: Windows opens it with a share mode that admits
// readers only; natively a write lease (F_SETLEASE, F_WRLCK) makes every
// other open wait in the kernel, and an flock keeps our own runs apart.
// Other writers therefore write before us or after us, never into a text
// that we then overwrite.
//
// Whole-or-nothing comes from a rollback journal beside the file, as in
// SQLite: before the first byte of the file changes, its old bytes go to
// FILE + kJournalSuffix (created exclusively, never through a link), after a
// header with a magic, the old and new lengths and a hash of each; the
// journal is flushed (natively its folder too); then the cleaned text is
// written from offset 0, the end of the file set and the file flushed; then
// the journal is removed. Whoever comes next and finds a journal finishes or
// rolls back first, and never applies one that does not verify.
//
// The platform's half lives in startup_io_posix.cpp and startup_io_win.cpp
// (startup_io.h); this file's half is the order of the steps.
#pragma once

#include <cstddef>
#include <cstdint>

// The journal's name is the file's name plus this, in the file's folder.
inline constexpr char kJournalSuffix[] = ".qvjournal";

// The journal's header: the magic, then four 64-bit little-endian numbers
// (old length, new length, old text's hash, new text's hash), then the hash
// of those 40 bytes. The old bytes follow it.
inline constexpr std::size_t kJournalHeaderSize = 48;
inline constexpr unsigned char kJournalMagic[8] = {'Q', 'V', 'J', 'R', 'N', 'L', '0', '1'};

struct JournalHeader {
    std::uint64_t oldLength;
    std::uint64_t newLength;
    std::uint64_t oldHash;
    std::uint64_t newHash;
};

enum class HeaderCheck {
    kValid,
    kUnwritten,   // shorter than a header, or all zero: the run that made it died before it wrote one
    kWrongMagic,
    kWrongHash,   // the header's own hash does not match
};

void EncodeJournalHeader(const JournalHeader& header, unsigned char (&bytes)[kJournalHeaderSize]);
HeaderCheck DecodeJournalHeader(const unsigned char* bytes, std::size_t size, JournalHeader* header);

// 64-bit FNV-1a: catches a torn or damaged journal or text, not an
// adversary (who can write the journal's folder can write a matching hash;
// the journal's own rules keep such a one out).
inline constexpr std::uint64_t kTextHashStart = 0xcbf29ce484222325ull;
std::uint64_t HashText(std::uint64_t hash, const unsigned char* bytes, std::size_t size);

struct RewriteOptions {
    // Natively, where no write lease is granted: go on under the flock alone
    // instead of refusing. Windows ignores it.
    bool noLease;
    // Bytes read at a time; 0 reads the whole file at once, its size
    // allocated first, so that a file larger than memory fails before
    // anything is written.
    std::size_t part;
};

enum class RewriteResult {
    kCleaned,    // the file holds the cleaned text (or held it already)
    kFailed,     // message says why; the file holds its old text, or a journal restores it
};

struct RewriteReport {
    char message[1024];  // one line, set when the result is kFailed or a warning is due
    bool warning;        // kCleaned, but message says what was not held off (no lease)
    char path[4096];     // the file's own path (links followed), for what lies beside it
};

// Cleans the regular file at path in place. Nothing is created: a missing
// file fails.
RewriteResult RewriteStartupFile(const char* path, const RewriteOptions& options, RewriteReport* report);

// Whether a journal (or anything else) stands at the journal's name of
// path; used before a missing file is created.
bool JournalNameTaken(const char* path);
