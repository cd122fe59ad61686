// The service's functions that act on the machine: the password check against
// the registry, the startup file, the Run keys, windows and the log-off. Each
// runs its export and hands back its number.
#include <cstring>

#include "common/text_length.h"
#include "host/exports.h"
#include "password/scramble.h"
#include "service/service.h"
#include "system/decimal_text.h"

namespace {

ServiceStatus Answer(std::int32_t number, ServiceAnswer* answer) {
    char text[kDecimalTextSize];
    FormatDecimal(number, text);
    std::memcpy(answer->text, text, sizeof(text));
    answer->number = number;
    return ServiceStatus::kDone;
}

void Clear(ServiceAnswer* answer) {
    *answer->text = '\0';
    answer->number = 0;
    answer->at = 0;
    answer->unverified = false;
}

}  // namespace

ServiceStatus ServiceCheckPassword(unsigned codePage, const char* typed, ServiceAnswer* answer) {
    Clear(answer);
    if (typed == nullptr) typed = "";
    // Such a password has no scrambled form: the export answers 0 whatever
    // is stored, which would read as "wrong password" rather than "cannot
    // be checked".
    if (TextLength(typed, kMaxScrambleLength + 1) > kMaxScrambleLength) return ServiceStatus::kTypedTooLong;
    answer->at = FirstNonTextByte(codePage, typed);
    if (answer->at != 0) return ServiceStatus::kControlInTyped;
    ScriptCallBlock block = {};
    block.paramText = typed;
    return Answer(QV_CompPass(&block), answer);
}

ServiceStatus ServiceCleanStartup(ServiceAnswer* answer) {
    Clear(answer);
    const std::int32_t result = QV_AutoAppend();
    Answer(result, answer);
    return result == -1 ? ServiceStatus::kActionFailed : ServiceStatus::kDone;
}

ServiceStatus ServiceClearRunKeys(ServiceAnswer* answer) {
    Clear(answer);
    return Answer(QV_ClearReg(), answer);
}

ServiceStatus ServiceCloseRegedit(ServiceAnswer* answer) {
    Clear(answer);
    return Answer(QV_CloseRegedit(), answer);
}

ServiceStatus ServiceLogoff(ServiceAnswer* answer) {
    Clear(answer);
    return Answer(QV_Reboot(), answer);
}

ServiceStatus ServiceCloseProductWindow(const char* title, ServiceAnswer* answer) {
    Clear(answer);
    ScriptCallBlock block = {};
    block.paramText = title != nullptr ? title : "";
    return Answer(QV_BootKeys(&block), answer);
}
