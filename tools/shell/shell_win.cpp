// The shells' functions that act on the machine: the password check against
// the registry, the startup file, the Run keys, windows and the log-off. Each
// runs its export and hands back its number.
#include <cstring>

#include "common/text_length.h"
#include "host/exports.h"
#include "password/scramble.h"
#include "shell.h"
#include "system/decimal_text.h"

namespace {

ShellStatus Answer(std::int32_t number, ShellAnswer* answer) {
    char text[kDecimalTextSize];
    FormatDecimal(number, text);
    std::memcpy(answer->text, text, sizeof(text));
    answer->number = number;
    return ShellStatus::kDone;
}

void Clear(ShellAnswer* answer) {
    *answer->text = '\0';
    answer->number = 0;
}

}  // namespace

ShellStatus ShellCheckPassword(const char* typed, ShellAnswer* answer) {
    Clear(answer);
    if (typed == nullptr) typed = "";
    // Such a password has no scrambled form: the export answers 0 whatever
    // is stored, which would read as "wrong password" rather than "cannot
    // be checked".
    if (TextLength(typed, kMaxScrambleLength + 1) > kMaxScrambleLength) return ShellStatus::kTypedTooLong;
    ScriptCallBlock block = {};
    block.paramText = typed;
    return Answer(QV_CompPass(&block), answer);
}

ShellStatus ShellCleanStartup(ShellAnswer* answer) {
    Clear(answer);
    const std::int32_t result = QV_AutoAppend();
    Answer(result, answer);
    return result == -1 ? ShellStatus::kActionFailed : ShellStatus::kDone;
}

ShellStatus ShellClearRunKeys(ShellAnswer* answer) {
    Clear(answer);
    return Answer(QV_ClearReg(), answer);
}

ShellStatus ShellCloseRegedit(ShellAnswer* answer) {
    Clear(answer);
    return Answer(QV_CloseRegedit(), answer);
}

ShellStatus ShellLogoff(ShellAnswer* answer) {
    Clear(answer);
    return Answer(QV_Reboot(), answer);
}

ShellStatus ShellCloseProductWindow(const char* title, ShellAnswer* answer) {
    Clear(answer);
    ScriptCallBlock block = {};
    block.paramText = title != nullptr ? title : "";
    return Answer(QV_BootKeys(&block), answer);
}
