/*
 * Rewrites a startup file in place with its cleaned text, guarded by a journal file beside it.
 * RewriteStartupFile holds the file and names the journal, then FinishJournal settles any journal
 * an earlier run left (removing it, or first writing its old text back), and Rewrite cleans in two
 * passes. The first pass copies the raw text into the journal while hashing both the old and the
 * cleaned text; a header with both lengths and hashes is then written and flushed. The second pass
 * cleans the journal's copy into the file from offset 0, and a failure there writes the old text
 * back from the journal.
 */
#include "cleanup/startup_rewrite.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cleanup/startup_clean.h"
#include "cleanup/startup_io.h"
#include "common/bounded_format.h"

namespace {

// Room for the longest held path followed by the journal suffix; both sizes include space for a
// terminator.
constexpr std::size_t kPathRoom = sizeof(HeldFile{}.path) + sizeof kJournalSuffix;

// Stores the value lowest byte first: 0x0102 becomes 02 01 00 00 00 00 00 00.
void PutNumber(unsigned char* at, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Starts from the most significant byte at at[7], so GetNumber reads back exactly what PutNumber
// stored.
std::uint64_t GetNumber(const unsigned char* at) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | at[i];
    return value;
}

// Every failure message goes through Say into the caller's report; each call overwrites the one
// before, so the last Say wins.
struct Report {
    RewriteReport* report;

    // Argument 2 is the format because the hidden this counts as 1; the attribute lets GCC and
    // Clang check the arguments.
    void Say(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
    {
        va_list args;
        va_start(args, format);
        BoundedFormatV(report->message, sizeof report->message, format, args);
        va_end(args);
    }
};

// The system's reason for the last failure, into a buffer of the caller's.
struct Reason {
    char text[256];
    // The error is read at construction, so a Reason must be made before IoClose, IoRemove or any
    // other call that can change the last error; the callers below keep that order.
    Reason() { IoReason(text, sizeof text); }
};

// One pass over a text in parts: each part read from a file at the next
// offset, handed raw to onRaw, cleaned (until a Ctrl-Z ends the text) and
// handed cleaned to onCleaned. The part buffer and the cleaned buffer are
// the caller's, reused from pass to pass.
struct Pass {
    IoFile from;
    std::uint64_t offset;  // where the text starts in from
    // Holds raw bytes not yet taken by the cleaner; an unconsumed tail stays at its front for the
    // next round.
    StartupBuffer* part;
    StartupBuffer* cleaned;
    // Either handler may be null; returning false ends the pass with readFailed still false.
    bool (*onRaw)(const unsigned char* bytes, std::size_t size, void* context);
    bool (*onCleaned)(const unsigned char* bytes, std::size_t size, void* context);
    void* context;
    // Out: the raw bytes read; whether the cleaned text equals the raw one.
    std::uint64_t rawLength;
    bool unchanged;
    // Out on failure: whether reading failed (else a handler or memory).
    bool readFailed;
};

// Each round fills part until it is full or the text ends, cleans all of it, passes the output on,
// and keeps whatever the cleaner did not consume. The cleaner state is local, so every pass starts
// fresh.
bool RunPass(Pass* pass) {
    StartupCleaner cleaner{nullptr, nullptr, 0, false};
    StartupBuffer& part = *pass->part;
    part.size = 0;
    pass->rawLength = 0;
    pass->unchanged = true;
    pass->readFailed = false;
    bool atEnd = false;
    for (;;) {
        while (!atEnd && part.size < part.capacity) {
            std::size_t got = 0;
            if (!IoRead(pass->from, pass->offset + pass->rawLength, part.bytes + part.size, part.capacity - part.size,
                        &got)) {
                pass->readFailed = true;
                return false;
            }
            // IoRead only returns fewer bytes than asked at the end of the file. Example: capacity
            // 4096 with 100 bytes kept leaves 3996 to ask for; getting 500 sets atEnd.
            if (got == 0 || got < part.capacity - part.size) atEnd = true;
            // onRaw sees each raw byte once, in file order, even though kept bytes stay in part
            // across rounds.
            if (got != 0 && pass->onRaw != nullptr && !pass->onRaw(part.bytes + part.size, got, pass->context)) {
                return false;
            }
            part.size += got;
            pass->rawLength += got;
        }
        // If the cleaner has already ended, used stays at the whole part, so everything read after
        // the Ctrl-Z is dropped.
        std::size_t used = part.size;
        pass->cleaned->size = 0;
        if (!cleaner.ended) {
            // used comes back as the number of leading bytes the cleaner consumed; atEnd tells it
            // that no more bytes follow.
            if (!CleanStartupPart(&cleaner, part.bytes, part.size, atEnd, pass->cleaned, &used)) return false;
            // Stays true only while every round's cleaned output is byte-for-byte the same as the
            // bytes it consumed.
            pass->unchanged = pass->unchanged && pass->cleaned->size == used &&
                              (used == 0 || std::memcmp(pass->cleaned->bytes, part.bytes, used) == 0);
        } else if (part.size != 0) {
            pass->unchanged = false;  // bytes after a Ctrl-Z, dropped
        }
        if (pass->cleaned->size != 0 && pass->onCleaned != nullptr &&
            !pass->onCleaned(pass->cleaned->bytes, pass->cleaned->size, pass->context)) {
            return false;
        }
        // The unconsumed tail moves to the front so the next read appends after it.
        std::memmove(part.bytes, part.bytes + used, part.size - used);
        part.size -= used;
        if (atEnd && part.size == 0) return true;
        if (atEnd && cleaner.ended) return true;
    }
}

// Hashes a file's whole text.
struct Measure {
    std::uint64_t hash;
};

// Has the onRaw handler's shape, but MeasureFile calls it directly.
bool HashRaw(const unsigned char* bytes, std::size_t size, void* context) {
    auto* measure = static_cast<Measure*>(context);
    measure->hash = HashText(measure->hash, bytes, size);
    return true;
}

// Hashes the raw bytes from offset to the end without cleaning them; length counts only those
// bytes.
bool MeasureFile(IoFile file, std::uint64_t offset, StartupBuffer* part, std::uint64_t* length,
                 std::uint64_t* hash) {
    Measure measure{kTextHashStart};
    std::uint64_t at = 0;
    for (;;) {
        std::size_t got = 0;
        if (!IoRead(file, offset + at, part->bytes, part->capacity, &got)) return false;
        HashRaw(part->bytes, got, &measure);
        at += got;
        // A file whose length is an exact multiple of the capacity needs one more read that
        // returns 0 bytes.
        if (got < part->capacity) break;
    }
    *length = at;
    *hash = measure.hash;
    return true;
}

// Writes the old text from the journal back into the file, sets its end and
// flushes it.
bool RollBack(IoFile journal, const JournalHeader& header, IoFile file, StartupBuffer* part) {
    std::uint64_t at = 0;
    while (at < header.oldLength) {
        const std::uint64_t left = header.oldLength - at;
        const std::size_t ask = left < part->capacity ? static_cast<std::size_t>(left) : part->capacity;
        std::size_t got = 0;
        // A journal shorter than its header's oldLength counts as a failure, not as an end.
        if (!IoRead(journal, kJournalHeaderSize + at, part->bytes, ask, &got) || got != ask) return false;
        if (!IoWrite(file, at, part->bytes, got)) return false;
        at += got;
    }
    // A cut-short write can leave the file longer or shorter than the old text, so its end is set
    // to oldLength exactly.
    return IoSetLength(file, header.oldLength) && IoFlush(file);
}

// A journal found beside the file: removed when the file holds the old or
// the new text whole, else its old bytes are written back first. False
// with the message set when it does not verify (nothing is touched) or the
// roll-back fails (the journal stays for the next call).
bool FinishJournal(HeldFile* held, const char* journalPath, StartupBuffer* part, Report* out) {
    IoFile journal{kNoIoFile};
    // kNone means no earlier run left a journal, so there is nothing to settle.
    switch (IoOpenJournal(journalPath, *held, &journal)) {
    case JournalFound::kNone:
        return true;
    case JournalFound::kNotOurs:
        out->Say("the journal '%s' is not a regular file of one link owned by the file's owner; it is never "
                 "applied, and '%s' is left as it is",
                 journalPath, held->path);
        return false;
    case JournalFound::kError: {
        const Reason reason;
        out->Say("cannot open the journal '%s': %s; '%s' is left as it is", journalPath, reason.text, held->path);
        return false;
    }
    case JournalFound::kFile:
        break;
    }
    // A journal shorter than the header gives got < kJournalHeaderSize, and the decode reports it
    // as unwritten.
    unsigned char bytes[kJournalHeaderSize];
    std::size_t got = 0;
    JournalHeader header{};
    std::uint64_t journalLength = 0;
    bool ok = IoRead(journal, 0, bytes, sizeof bytes, &got) &&
              IoLength(journal, &journalLength);
    if (!ok) {
        const Reason reason;
        IoClose(journal);
        out->Say("cannot read the journal '%s': %s; '%s' is left as it is", journalPath, reason.text, held->path);
        return false;
    }
    const HeaderCheck check = DecodeJournalHeader(bytes, got, &header);
    if (check == HeaderCheck::kUnwritten) {
        // Its run died before it wrote a header, so before the file changed.
        IoClose(journal);
        if (!IoRemove(journalPath)) {
            const Reason reason;
            out->Say("cannot remove the unfinished journal '%s': %s", journalPath, reason.text);
            return false;
        }
        return true;
    }
    // The journal must be exactly the header plus the old text: with oldLength 1000 it must be
    // kJournalHeaderSize + 1000 bytes long.
    if (check != HeaderCheck::kValid || journalLength != kJournalHeaderSize + header.oldLength) {
        IoClose(journal);
        out->Say("the journal '%s' does not verify (%s); it is never applied, and '%s' is left as it is", journalPath,
                 check == HeaderCheck::kWrongMagic  ? "wrong magic"
                 : check == HeaderCheck::kWrongHash ? "wrong header hash"
                                                    : "wrong length",
                 held->path);
        return false;
    }
    std::uint64_t length = 0;
    std::uint64_t hash = 0;
    if (!MeasureFile(held->file, 0, part, &length, &hash)) {
        const Reason reason;
        IoClose(journal);
        out->Say("cannot read '%s': %s", held->path, reason.text);
        return false;
    }
    // The new length and hash mean the second pass finished; the old ones mean it never changed
    // the file. In both cases the journal only has to go.
    const bool whole = (length == header.newLength && hash == header.newHash) ||
                       (length == header.oldLength && hash == header.oldHash);
    if (!whole) {
        // A write cut short: the old bytes go back, once they verify.
        std::uint64_t oldLength = 0;
        std::uint64_t oldHash = 0;
        // The old text is checked against the header before anything is written, so a damaged
        // journal never overwrites the file.
        if (!MeasureFile(journal, kJournalHeaderSize, part, &oldLength, &oldHash)) {
            const Reason reason;
            IoClose(journal);
            out->Say("cannot read the journal '%s': %s; '%s' is left as it is", journalPath, reason.text,
                     held->path);
            return false;
        }
        if (oldLength != header.oldLength || oldHash != header.oldHash) {
            IoClose(journal);
            out->Say("the journal '%s' does not verify (wrong hash of the old text); it is never applied, and '%s' "
                     "is left as it is",
                     journalPath, held->path);
            return false;
        }
        if (!RollBack(journal, header, held->file, part)) {
            const Reason reason;
            IoClose(journal);
            out->Say("cannot put the old text of '%s' back from its journal '%s': %s; the next run tries again",
                     held->path, journalPath, reason.text);
            return false;
        }
    }
    IoClose(journal);
    if (!IoRemove(journalPath)) {
        const Reason reason;
        out->Say("cannot remove the journal '%s': %s", journalPath, reason.text);
        return false;
    }
    return true;
}

// The first pass: the old bytes into the journal, both texts measured.
struct Copy {
    IoFile journal;
    // The number of raw bytes copied so far; each copy lands right after the header.
    std::uint64_t written;
    std::uint64_t oldHash;
    std::uint64_t newHash;
    std::uint64_t newLength;
    bool writeFailed;
};

// Because onRaw sees each raw byte once and in order, oldHash and written end up covering the
// whole raw text.
bool CopyRaw(const unsigned char* bytes, std::size_t size, void* context) {
    auto* copy = static_cast<Copy*>(context);
    copy->oldHash = HashText(copy->oldHash, bytes, size);
    if (!IoWrite(copy->journal, kJournalHeaderSize + copy->written, bytes, size)) {
        copy->writeFailed = true;
        return false;
    }
    copy->written += size;
    return true;
}

// The first pass only measures the cleaned text; nothing goes into the file yet.
bool MeasureCleaned(const unsigned char* bytes, std::size_t size, void* context) {
    auto* copy = static_cast<Copy*>(context);
    copy->newHash = HashText(copy->newHash, bytes, size);
    copy->newLength += size;
    return true;
}

// The second pass: the cleaned text into the file from offset 0.
struct Put {
    IoFile file;
    std::uint64_t written;
    bool writeFailed;
};

// Writes one after another from offset 0, so the file's start is overwritten first.
bool PutCleaned(const unsigned char* bytes, std::size_t size, void* context) {
    auto* put = static_cast<Put*>(context);
    if (!IoWrite(put->file, put->written, bytes, size)) {
        put->writeFailed = true;
        return false;
    }
    put->written += size;
    return true;
}

// Cleans the held file; true when it holds the cleaned text.
bool Rewrite(HeldFile* held, const char* journalPath, StartupBuffer* part, StartupBuffer* cleaned, Report* out) {
    IoFile journal{kNoIoFile};
    // Creation fails when the name already exists, so a journal that FinishJournal kept is never
    // overwritten.
    if (!IoCreateJournal(journalPath, &journal)) {
        const Reason reason;
        out->Say("cannot create the journal '%s': %s; '%s' is left as it is", journalPath, reason.text, held->path);
        return false;
    }
    // Until the header is written the journal reads as unwritten, so that a
    // run that dies meanwhile leaves one that the next run just removes.
    Copy copy{journal, 0, kTextHashStart, kTextHashStart, 0, false};
    // Reads the held file from offset 0: the raw text goes to the journal, and the cleaned text is
    // only measured.
    Pass first{held->file, 0, part, cleaned, CopyRaw, MeasureCleaned, &copy, 0, true, false};
    const bool copied = RunPass(&first);
    // An unchanged text leaves the file untouched; the journal is removed and the call succeeds.
    if (!copied || first.unchanged) {
        const Reason reason;
        IoClose(journal);
        IoRemove(journalPath);
        if (copied) return true;  // already clean: nothing to write
        if (first.readFailed) {
            out->Say("cannot read the file '%s': %s", held->path, reason.text);
        } else if (copy.writeFailed) {
            out->Say("cannot write the journal '%s': %s; '%s' is left as it is", journalPath, reason.text,
                     held->path);
        } else {
            out->Say("out of memory");
        }
        return false;
    }
    // The order is oldLength, newLength, oldHash, newHash, the same order EncodeJournalHeader
    // stores them in.
    const JournalHeader header{first.rawLength, copy.newLength, copy.oldHash, copy.newHash};
    unsigned char bytes[kJournalHeaderSize];
    EncodeJournalHeader(header, bytes);
    // The header is written after the old text and then flushed, so a header that verifies means
    // the old text before it was written out too.
    if (!IoWrite(journal, 0, bytes, sizeof bytes) || !IoFlush(journal) || !IoFlushFolder(journalPath)) {
        const Reason reason;
        IoClose(journal);
        IoRemove(journalPath);
        out->Say("cannot write the journal '%s': %s; '%s' is left as it is", journalPath, reason.text, held->path);
        return false;
    }
    // The last moment at which stopping leaves the file untouched.
    const bool stopped = IoSignalPending();
    if (stopped || !IoStillHeld(*held)) {
        IoClose(journal);
        IoRemove(journalPath);
        if (stopped) {
            out->Say("stopped by a signal; '%s' is left as it is", held->path);
        } else {
            out->Say("the kernel broke the write lease on '%s' (after lease-break-time) before it was written; it "
                     "is left as it is",
                     held->path);
        }
        return false;
    }

    Put put{held->file, 0, false};
    // The second pass reads the old text back from the journal, because writing into the file from
    // offset 0 would overwrite bytes not yet read.
    Pass second{journal, kJournalHeaderSize, part, cleaned, nullptr, PutCleaned, &put, 0, true, false};
    // put.written must equal the length the first pass measured, so the second cleaning produced
    // the same amount of text.
    const bool written = RunPass(&second) && put.written == header.newLength && IoSetLength(held->file, put.written) &&
                         IoFlush(held->file);
    if (!written) {
        const Reason reason;
        char why[300];
        // The reason is formatted before RollBack, whose calls can change the last error.
        BoundedFormat(why, sizeof why, "%s%s", second.readFailed ? "cannot read the journal: " : "", reason.text);
        if (!RollBack(journal, header, held->file, part)) {
            IoClose(journal);
            out->Say("cannot write '%s': %s; its old text is kept in the journal '%s', which the next run puts back",
                     held->path, why, journalPath);
            return false;
        }
        IoClose(journal);
        if (!IoRemove(journalPath)) {
            out->Say("cannot write '%s': %s; the old text is back, and the journal '%s' is removed by the next run",
                     held->path, why, journalPath);
            return false;
        }
        out->Say("cannot write '%s': %s; the old text is back", held->path, why);
        return false;
    }
    IoClose(journal);
    // Asked right after the write, before removing the journal can change the last error.
    const bool stillHeld = IoStillHeld(*held);
    if (!IoRemove(journalPath)) {
        const Reason reason;
        out->Say("'%s' is cleaned, but its journal '%s' cannot be removed: %s (the next run removes it)", held->path,
                 journalPath, reason.text);
        return false;
    }
    if (!IoStillNamed(*held)) {
        out->Say("'%s' was cleaned, but another file took its name meanwhile; that file is left as it is",
                 held->path);
        return false;
    }
    if (!stillHeld) {
        out->Say("'%s' is cleaned, but the kernel broke the write lease (after lease-break-time) before the write "
                 "was done: a program that opened it meanwhile may have written into it while it was written",
                 held->path);
        return false;
    }
    return true;
}

}  // namespace

// The magic goes at offset 0, the four numbers at 8, 16, 24 and 32, and at 40 a hash of the first
// 40 bytes.
void EncodeJournalHeader(const JournalHeader& header, unsigned char (&bytes)[kJournalHeaderSize]) {
    std::memcpy(bytes, kJournalMagic, sizeof kJournalMagic);
    PutNumber(bytes + 8, header.oldLength);
    PutNumber(bytes + 16, header.newLength);
    PutNumber(bytes + 24, header.oldHash);
    PutNumber(bytes + 32, header.newHash);
    PutNumber(bytes + 40, HashText(kTextHashStart, bytes, 40));
}

HeaderCheck DecodeJournalHeader(const unsigned char* bytes, std::size_t size, JournalHeader* header) {
    if (size < kJournalHeaderSize) return HeaderCheck::kUnwritten;
    bool zero = true;
    // Rewrite writes the old text after the header first, so until the header is written that
    // region reads as zeros.
    for (std::size_t i = 0; i < kJournalHeaderSize; ++i) zero = zero && bytes[i] == 0;
    if (zero) return HeaderCheck::kUnwritten;
    if (std::memcmp(bytes, kJournalMagic, sizeof kJournalMagic) != 0) return HeaderCheck::kWrongMagic;
    // The hash covers the magic and the four numbers, so a header that was only partly written
    // fails here.
    if (GetNumber(bytes + 40) != HashText(kTextHashStart, bytes, 40)) return HeaderCheck::kWrongHash;
    header->oldLength = GetNumber(bytes + 8);
    header->newLength = GetNumber(bytes + 16);
    header->oldHash = GetNumber(bytes + 24);
    header->newHash = GetNumber(bytes + 32);
    return HeaderCheck::kValid;
}

// Each byte is folded into the running value, so hashing a text in parts gives the same result as
// hashing it whole; callers start from kTextHashStart.
std::uint64_t HashText(std::uint64_t hash, const unsigned char* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        hash ^= bytes[i];
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// Builds the name from the path as given, not from a resolved final path; a name that is too long
// is cut to fit.
bool JournalNameTaken(const char* path) {
    char journalPath[kPathRoom];
    BoundedFormat(journalPath, sizeof journalPath, "%s%s", path, kJournalSuffix);
    return IoNameTaken(journalPath);
}

RewriteResult RewriteStartupFile(const char* path, const RewriteOptions& options, RewriteReport* report) {
    report->message[0] = '\0';
    report->warning = false;
    report->path[0] = '\0';
    Report out{report};
    HeldFile held{};
    held.file.handle = kNoIoFile;
    // IoHold puts the resolved path in held.path; the report and the journal name both use that
    // path, not the one passed in.
    if (!IoHold(path, options, &held, report->message, sizeof report->message, &report->warning)) {
        return RewriteResult::kFailed;
    }
    BoundedFormat(report->path, sizeof report->path, "%s", held.path);
    char journalPath[kPathRoom];
    const int length = BoundedFormat(journalPath, sizeof journalPath, "%s%s", held.path, kJournalSuffix);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof journalPath) {
        IoRelease(&held);
        out.Say("the path '%s' is too long for its journal's name", held.path);
        return RewriteResult::kFailed;
    }

    // The part read at a time: the whole file for the DLL, its size (and
    // one byte, to see the end) allocated before anything is written.
    std::size_t partSize = options.part;
    // A part of 0 means the whole file is read as one part.
    if (partSize == 0) {
        std::uint64_t size = 0;
        // Keeping the size this far below SIZE_MAX stops partSize + kStartupPieceMax + 1 from
        // overflowing.
        if (!IoLength(held.file, &size) || size >= SIZE_MAX - kStartupPieceMax - 2) {
            IoRelease(&held);
            out.Say("'%s' is larger than memory", held.path);
            return RewriteResult::kFailed;
        }
        // The extra byte makes the first read come back short, so RunPass sees the end in its
        // first round.
        partSize = static_cast<std::size_t>(size) + 1;
    }
    StartupBuffer part{};
    StartupBuffer cleaned{};
    if (!ReserveStartupBuffer(&part, partSize + kStartupPieceMax + 1)) {
        IoRelease(&held);
        out.Say("out of memory");
        return RewriteResult::kFailed;
    }
    // Signals stay blocked across the journal work and the rewrite, so a stop is only noticed at
    // the IoSignalPending check in Rewrite.
    IoBlockSignals();
    const bool done = FinishJournal(&held, journalPath, &part, &out) &&
                      Rewrite(&held, journalPath, &part, &cleaned, &out);
    ReleaseStartupBuffer(&part);
    ReleaseStartupBuffer(&cleaned);
    // Release comes after the buffers are freed; it puts back a read-only bit that IoHold cleared.
    IoRelease(&held);
    // A signal that came once the cleaned text was whole does not fail the run.
    IoUnblockSignals(done);
    if (!done) {
        // A failed run never also reports a warning.
        report->warning = false;
        return RewriteResult::kFailed;
    }
    return RewriteResult::kCleaned;
}
