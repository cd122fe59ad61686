// The installer's text stack and error flag, as a plugin function uses them:
// pop a text, push a text, raise the error flag. Win32 only.
#pragma once

#include <cstddef>

#include "nsis_api.h"

// What the installer passed to one plugin function.
struct NsisCall {
    std::size_t stringSize;  // characters in every text buffer, terminator included; at least 1
    NsisStackEntry** stacktop;
    NsisExtraParameters* extra;
};

// A string_size below 1 would leave no room even for the empty text.
NsisCall MakeNsisCall(int stringSize, NsisStackEntry** stacktop, NsisExtraParameters* extra);

// Takes the top entry off the stack; nullptr when the stack is empty (or
// there is none). The caller reads its text and hands it to DropEntry.
NsisStackEntry* PopEntry(const NsisCall& call);

// The characters of an entry's text before its terminator, reading at most
// stringSize of them: stringSize when none of them is the terminator.
std::size_t EntryTextLength(const NsisCall& call, const NsisStackEntry* entry);

// Wipes what the entry's text held (length characters and the terminator,
// within its stringSize) and frees the entry: a popped key or password
// leaves nothing behind in freed memory.
void DropEntry(const NsisCall& call, NsisStackEntry* entry, std::size_t length);

// Pushes a text of length characters. False, and nothing pushed, when it
// does not fit a buffer of stringSize characters with its terminator, when
// memory runs out or when there is no stack.
bool PushText(const NsisCall& call, const NsisChar* text, std::size_t length);

// Sets the installer's error flag (IfErrors); never clears it, as NSIS's own
// instructions do.
void RaiseErrorFlag(const NsisCall& call);
