#include "nsis_stack.h"

#include <cstddef>
#include <cstring>

#include "common/secure_wipe.h"
#include "common/text_length.h"

namespace {

// An entry as the installer allocates one: the link and string_size
// characters (NSIS adds them to the whole structure, so the one character
// the structure declares is to spare).
std::size_t EntryBytes(const NsisCall& call) {
    return sizeof(NsisStackEntry) + call.stringSize * sizeof(NsisChar);
}

}  // namespace

NsisCall MakeNsisCall(int stringSize, NsisStackEntry** stacktop, NsisExtraParameters* extra) {
    NsisCall call;
    call.stringSize = stringSize > 0 ? static_cast<std::size_t>(stringSize) : 1;
    call.stacktop = stacktop;
    call.extra = extra;
    return call;
}

NsisStackEntry* PopEntry(const NsisCall& call) {
    if (call.stacktop == nullptr || *call.stacktop == nullptr) return nullptr;
    NsisStackEntry* entry = *call.stacktop;
    *call.stacktop = entry->next;
    return entry;
}

std::size_t EntryTextLength(const NsisCall& call, const NsisStackEntry* entry) {
    return TextLength(entry->text, call.stringSize);
}

void DropEntry(const NsisCall& call, NsisStackEntry* entry, std::size_t length) {
    const std::size_t written = length < call.stringSize ? length + 1 : call.stringSize;
    SecureWipe(entry->text, written * sizeof(NsisChar));
    GlobalFree(entry);
}

bool PushText(const NsisCall& call, const NsisChar* text, std::size_t length) {
    if (call.stacktop == nullptr || length >= call.stringSize) return false;
    // GPTR: zeroed, so the text is terminated and the rest of the buffer
    // holds nothing of ours.
    auto* entry = static_cast<NsisStackEntry*>(GlobalAlloc(GPTR, EntryBytes(call)));
    if (entry == nullptr) return false;
    std::memcpy(entry->text, text, length * sizeof(NsisChar));
    entry->next = *call.stacktop;
    *call.stacktop = entry;
    return true;
}

void RaiseErrorFlag(const NsisCall& call) {
    if (call.extra != nullptr && call.extra->exec_flags != nullptr) call.extra->exec_flags->exec_error = 1;
}
