// nsVezivod: the setup helpers as an NSIS plugin. Each function pops its
// texts in the order a script writes them, converts them into the DLL's code
// page, runs the shell's function and pushes exactly one text: its answer,
// or the empty text with the error flag raised when the input was refused.
// A failed action (the startup file) pushes its result and raises the flag.
#include <cstddef>

#include "common/secure_wipe.h"
#include "nsis_api.h"
#include "nsis_stack.h"
#include "nsis_text.h"
#include "service/service.h"
#include "tools/common/code_page.h"

namespace {

using Action = ServiceStatus (*)(unsigned codePage, const ServiceInputs& inputs, ServiceAnswer* answer);

// Pushes the answer, or the empty text for a refusal, and raises the error
// flag for a refusal, a failed action and an answer that cannot be pushed.
void Reply(const NsisCall& call, ServiceStatus status, const ServiceAnswer& answer) {
    NsisChar text[kServiceAnswerSize] = {};
    std::size_t length = 0;
    if (!IsRefusal(status)) {
        const ServiceStatus converted = AnswerToNsis(answer.text, text, &length);
        if (converted != ServiceStatus::kDone) status = converted;
    }
    if (IsRefusal(status)) length = 0;
    bool pushed = PushText(call, text, length);
    if (!pushed && length > 0) {
        // Longer than the installer's texts: a cut code or password would
        // pass for a whole one.
        status = ServiceStatus::kTextTooLong;
        pushed = PushText(call, text, 0);
    }
    SecureWipe(text);
    if (status != ServiceStatus::kDone || !pushed) RaiseErrorFlag(call);
}

// One plugin function: pops count texts (all of them, whatever the first
// ones hold, so that the stack stays balanced), runs action on them unless
// one was refused, and replies.
void Run(int stringSize, NsisStackEntry** stacktop, NsisExtraParameters* extra, std::size_t count, Action action) {
    const NsisCall call = MakeNsisCall(stringSize, stacktop, extra);
    ServiceInputs inputs;
    ServiceStatus status = ServiceStatus::kDone;
    for (std::size_t i = 0; i < count; ++i) {
        NsisStackEntry* entry = PopEntry(call);
        if (entry == nullptr) {
            if (status == ServiceStatus::kDone) status = ServiceStatus::kMissingInput;
            continue;
        }
        const std::size_t length = EntryTextLength(call, entry);
        if (status == ServiceStatus::kDone) status = TextFromNsis(entry->text, length, inputs.text[i]);
        DropEntry(call, entry, length);
    }
    ServiceAnswer answer;
    if (status == ServiceStatus::kDone) status = action(SystemAnsiCodePage(), inputs, &answer);
    Reply(call, status, answer);
}

ServiceStatus EncryptAction(unsigned codePage, const ServiceInputs& in, ServiceAnswer* answer) {
    return ServiceEncrypt(codePage, in.text[0], in.text[1], answer);
}
ServiceStatus EncryptDataAction(unsigned codePage, const ServiceInputs& in, ServiceAnswer* answer) {
    return ServiceEncryptData(codePage, in.text[0], in.text[1], in.text[2], answer);
}
ServiceStatus DecryptAction(unsigned codePage, const ServiceInputs& in, ServiceAnswer* answer) {
    return ServiceDecrypt(codePage, in.text[0], in.text[1], DecryptAccept::kVerifiedOnly, answer);
}
ServiceStatus DecryptUnverifiedAction(unsigned codePage, const ServiceInputs& in, ServiceAnswer* answer) {
    return ServiceDecrypt(codePage, in.text[0], in.text[1], DecryptAccept::kUnverifiedToo, answer);
}
ServiceStatus CheckPasswordAction(unsigned codePage, const ServiceInputs& in, ServiceAnswer* answer) {
    return ServiceCheckPassword(codePage, in.text[0], answer);
}
ServiceStatus CloseProductWindowAction(unsigned, const ServiceInputs& in, ServiceAnswer* answer) {
    return ServiceCloseProductWindow(in.text[0], answer);
}
ServiceStatus CleanStartupAction(unsigned, const ServiceInputs&, ServiceAnswer* answer) {
    return ServiceCleanStartup(answer);
}
ServiceStatus ClearRunKeysAction(unsigned, const ServiceInputs&, ServiceAnswer* answer) {
    return ServiceClearRunKeys(answer);
}
ServiceStatus CloseRegeditAction(unsigned, const ServiceInputs&, ServiceAnswer* answer) {
    return ServiceCloseRegedit(answer);
}
ServiceStatus LogoffAction(unsigned, const ServiceInputs&, ServiceAnswer* answer) { return ServiceLogoff(answer); }

}  // namespace

// nsVezivod::Encrypt KEY PASSWORD -> the password code
NSIS_PLUGIN_FUNCTION(Encrypt) { Run(string_size, stacktop, extra, 2, EncryptAction); }
// nsVezivod::EncryptData KEY ACCESSPWD SUPERPWD -> the code
NSIS_PLUGIN_FUNCTION(EncryptData) { Run(string_size, stacktop, extra, 3, EncryptDataAction); }
// nsVezivod::Decrypt KEY CODE -> the password; a code of 24 characters,
// which cannot be checked, is refused like a wrong key's
NSIS_PLUGIN_FUNCTION(Decrypt) { Run(string_size, stacktop, extra, 2, DecryptAction); }
// nsVezivod::DecryptUnverified KEY CODE -> the password, 24 unchecked
// characters included (the script then knows a wrong key may give them)
NSIS_PLUGIN_FUNCTION(DecryptUnverified) { Run(string_size, stacktop, extra, 2, DecryptUnverifiedAction); }
// nsVezivod::CheckPassword TYPED -> 1 or 0
NSIS_PLUGIN_FUNCTION(CheckPassword) { Run(string_size, stacktop, extra, 1, CheckPasswordAction); }
// nsVezivod::CleanStartup -> 0, 2 or -1
NSIS_PLUGIN_FUNCTION(CleanStartup) { Run(string_size, stacktop, extra, 0, CleanStartupAction); }
// nsVezivod::ClearRunKeys -> the result of QV_ClearReg
NSIS_PLUGIN_FUNCTION(ClearRunKeys) { Run(string_size, stacktop, extra, 0, ClearRunKeysAction); }
// nsVezivod::CloseProductWindow TITLE -> the result of QV_BootKeys
NSIS_PLUGIN_FUNCTION(CloseProductWindow) { Run(string_size, stacktop, extra, 1, CloseProductWindowAction); }
// nsVezivod::CloseRegedit -> the result of QV_CloseRegedit
NSIS_PLUGIN_FUNCTION(CloseRegedit) { Run(string_size, stacktop, extra, 0, CloseRegeditAction); }
// nsVezivod::Logoff -> the result of QV_Reboot
NSIS_PLUGIN_FUNCTION(Logoff) { Run(string_size, stacktop, extra, 0, LogoffAction); }
