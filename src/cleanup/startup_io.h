// What the in-place rewrite (startup_rewrite.cpp) needs from the system:
// startup_io_posix.cpp natively, startup_io_win.cpp on Windows. Every
// function that can fail leaves the system's reason for IoReason.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cleanup/startup_rewrite.h"

// A file open for reading and writing: a descriptor or a HANDLE.
struct IoFile {
    std::intptr_t handle;
};
inline constexpr std::intptr_t kNoIoFile = -1;

// The startup file as held: open for reading and writing, no other writer
// admitted, until IoRelease.
struct HeldFile {
    IoFile file;
    char path[4096];           // links followed; the journal lies beside it
    std::uint64_t owner;       // natively the file's uid, for the journal's check
    unsigned long mode;        // natively the file's mode, given back should a write clear setuid or setgid
    unsigned long attributes;  // Windows: the attributes to give back
    bool clearedReadOnly;      // Windows: read-only was cleared to open it
    bool leased;               // natively: a write lease holds off every other open
};

// Opens path and holds it. Waits about a second while another program has
// it open for writing (natively: open at all, which no lease admits); false
// with message set when it cannot be held, nothing changed. With
// options.noLease, a file that gives no lease is held by the flock alone
// and *warning tells so in message.
bool IoHold(const char* path, const RewriteOptions& options, HeldFile* held, char* message, std::size_t size,
            bool* warning);
// False when the hold was taken away before its end (natively: the kernel
// broke the lease after lease-break-time).
bool IoStillHeld(const HeldFile& held);
void IoRelease(HeldFile* held);
// False when the held file's name now leads to another file (natively a
// rename over it; Windows admits none while the file is held).
bool IoStillNamed(const HeldFile& held);

// Reads up to size bytes at offset, all of them unless the file ends first.
bool IoRead(IoFile file, std::uint64_t offset, void* bytes, std::size_t size, std::size_t* got);
bool IoWrite(IoFile file, std::uint64_t offset, const void* bytes, std::size_t size);
bool IoSetLength(IoFile file, std::uint64_t length);
bool IoFlush(IoFile file);
bool IoLength(IoFile file, std::uint64_t* length);
void IoClose(IoFile file);

enum class JournalFound {
    kNone,
    kFile,        // opened into *journal
    kNotOurs,     // not a regular file of one link that the file's owner or we own (a link, a folder, ...)
    kError,
};
JournalFound IoOpenJournal(const char* journalPath, const HeldFile& held, IoFile* journal);
// Creates the journal: exclusively, never through a link, readable by its
// owner alone. False when the name is taken or the create fails.
bool IoCreateJournal(const char* journalPath, IoFile* journal);
bool IoRemove(const char* path);
// Flushes the folder that holds path, so that a new name in it is on disk
// (Windows: nothing to do).
bool IoFlushFolder(const char* path);
bool IoNameTaken(const char* path);

// Natively, the signals that end a run (SIGINT, SIGTERM, SIGHUP, SIGQUIT)
// wait while the file may change: IoBlockSignals before the journal is
// written; IoSignalPending just before the first byte of the file changes
// (the run then stops with the file untouched); IoUnblockSignals at the end,
// which drops those that came once the cleaned text was whole.
void IoBlockSignals();
bool IoSignalPending();
void IoUnblockSignals(bool dropPending);

// The system's reason for the last failure, as text.
void IoReason(char* text, std::size_t size);
