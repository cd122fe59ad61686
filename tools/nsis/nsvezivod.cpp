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
#include "service/operations.h"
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
    static_assert(kOperationMaxInputs <= kServiceMaxInputs, "a function takes more texts than ServiceInputs holds");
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

// The action of each operation the plugin offers (nsisFunction in
// kOperations); nullptr for one it does not.
constexpr Action ActionOf(OperationId id) {
    switch (id) {
        case OperationId::kEncrypt: return EncryptAction;
        case OperationId::kEncryptData: return EncryptDataAction;
        case OperationId::kDecrypt: return DecryptAction;
        case OperationId::kDecryptUnverified: return DecryptUnverifiedAction;
        case OperationId::kCheckPassword: return CheckPasswordAction;
        case OperationId::kCleanStartup: return CleanStartupAction;
        case OperationId::kClearRunKeys: return ClearRunKeysAction;
        case OperationId::kCloseProductWindow: return CloseProductWindowAction;
        case OperationId::kCloseRegedit: return CloseRegeditAction;
        case OperationId::kLogoff: return LogoffAction;
        case OperationId::kFlush: return nullptr;
    }
    return nullptr;
}

constexpr bool EveryFunctionHasAnAction() {
    for (const OperationEntry& row : kOperations) {
        if ((row.nsisFunction != nullptr) != (ActionOf(row.id) != nullptr)) return false;
    }
    return true;
}
static_assert(EveryFunctionHasAnAction(), "a function of kOperations without an action here, or the reverse");

}  // namespace

// One exported function per nsisFunction of kOperations, which gives it its
// count of texts and its action; a name the table lacks stops the build,
// and nsVezivod.def (checked against the table by OperationTable.*) makes
// the linker ask for every name the table has.
#define VEZIVOD_PLUGIN_FUNCTION(name)                                                              \
    NSIS_PLUGIN_FUNCTION(name) {                                                                   \
        constexpr std::size_t kRow = OperationOfNsisFunction(#name);                               \
        static_assert(kRow != kNoOperation, "nsVezivod::" #name " is not a function of kOperations"); \
        Run(string_size, stacktop, extra, kOperations[kRow].inputs, ActionOf(kOperations[kRow].id)); \
    }

// nsVezivod::Encrypt KEY PASSWORD -> the password code
VEZIVOD_PLUGIN_FUNCTION(Encrypt)
// nsVezivod::EncryptData KEY ACCESSPWD SUPERPWD -> the code
VEZIVOD_PLUGIN_FUNCTION(EncryptData)
// nsVezivod::Decrypt KEY CODE -> the password; a code of 24 characters,
// which cannot be checked, is refused like a wrong key's
VEZIVOD_PLUGIN_FUNCTION(Decrypt)
// nsVezivod::DecryptUnverified KEY CODE -> the password, 24 unchecked
// characters included (the script then knows a wrong key may give them)
VEZIVOD_PLUGIN_FUNCTION(DecryptUnverified)
// nsVezivod::CheckPassword TYPED -> 1 or 0
VEZIVOD_PLUGIN_FUNCTION(CheckPassword)
// nsVezivod::CleanStartup -> 0, 2 or -1
VEZIVOD_PLUGIN_FUNCTION(CleanStartup)
// nsVezivod::ClearRunKeys -> the result of QV_ClearReg
VEZIVOD_PLUGIN_FUNCTION(ClearRunKeys)
// nsVezivod::CloseProductWindow TITLE -> the result of QV_BootKeys
VEZIVOD_PLUGIN_FUNCTION(CloseProductWindow)
// nsVezivod::CloseRegedit -> the result of QV_CloseRegedit
VEZIVOD_PLUGIN_FUNCTION(CloseRegedit)
// nsVezivod::Logoff -> the result of QV_Reboot
VEZIVOD_PLUGIN_FUNCTION(Logoff)
