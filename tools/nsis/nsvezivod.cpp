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
#include "shell/shell.h"
#include "tools/common/code_page.h"

namespace {

constexpr std::size_t kMaxInputs = kShellMaxInputs;
using Inputs = ShellInputs;

using Action = ShellStatus (*)(const Inputs& inputs, ShellAnswer* answer);

// Pushes the answer, or the empty text for a refusal, and raises the error
// flag for a refusal, a failed action and an answer that cannot be pushed.
void Reply(const NsisCall& call, ShellStatus status, const ShellAnswer& answer) {
    NsisChar text[kShellAnswerSize] = {};
    std::size_t length = 0;
    if (!IsRefusal(status)) {
        const ShellStatus converted = AnswerToNsis(answer.text, text, &length);
        if (converted != ShellStatus::kDone) status = converted;
    }
    if (IsRefusal(status)) length = 0;
    bool pushed = PushText(call, text, length);
    if (!pushed && length > 0) {
        // Longer than the installer's texts: a cut code or password would
        // pass for a whole one.
        status = ShellStatus::kTextTooLong;
        pushed = PushText(call, text, 0);
    }
    SecureWipe(text);
    if (status != ShellStatus::kDone || !pushed) RaiseErrorFlag(call);
}

// One plugin function: pops count texts (all of them, whatever the first
// ones hold, so that the stack stays balanced), runs action on them unless
// one was refused, and replies.
void Run(int stringSize, NsisStackEntry** stacktop, NsisExtraParameters* extra, std::size_t count, Action action) {
    const NsisCall call = MakeNsisCall(stringSize, stacktop, extra);
    Inputs inputs;
    ShellStatus status = ShellStatus::kDone;
    for (std::size_t i = 0; i < count; ++i) {
        NsisStackEntry* entry = PopEntry(call);
        if (entry == nullptr) {
            if (status == ShellStatus::kDone) status = ShellStatus::kMissingInput;
            continue;
        }
        const std::size_t length = EntryTextLength(call, entry);
        if (status == ShellStatus::kDone) status = TextFromNsis(entry->text, length, inputs.text[i]);
        DropEntry(call, entry, length);
    }
    ShellAnswer answer;
    if (status == ShellStatus::kDone) status = action(inputs, &answer);
    Reply(call, status, answer);
}

ShellStatus EncryptAction(const Inputs& in, ShellAnswer* answer) { return ShellEncrypt(in.text[0], in.text[1], answer); }
ShellStatus EncryptDataAction(const Inputs& in, ShellAnswer* answer) {
    return ShellEncryptData(in.text[0], in.text[1], in.text[2], answer);
}
ShellStatus DecryptAction(const Inputs& in, ShellAnswer* answer) {
    return ShellDecrypt(SystemAnsiCodePage(), in.text[0], in.text[1], answer);
}
ShellStatus CheckPasswordAction(const Inputs& in, ShellAnswer* answer) { return ShellCheckPassword(in.text[0], answer); }
ShellStatus CloseProductWindowAction(const Inputs& in, ShellAnswer* answer) {
    return ShellCloseProductWindow(in.text[0], answer);
}
ShellStatus CleanStartupAction(const Inputs&, ShellAnswer* answer) { return ShellCleanStartup(answer); }
ShellStatus ClearRunKeysAction(const Inputs&, ShellAnswer* answer) { return ShellClearRunKeys(answer); }
ShellStatus CloseRegeditAction(const Inputs&, ShellAnswer* answer) { return ShellCloseRegedit(answer); }
ShellStatus LogoffAction(const Inputs&, ShellAnswer* answer) { return ShellLogoff(answer); }

}  // namespace

// nsVezivod::Encrypt KEY PASSWORD -> the password code
NSIS_PLUGIN_FUNCTION(Encrypt) { Run(string_size, stacktop, extra, 2, EncryptAction); }
// nsVezivod::EncryptData KEY ACCESSPWD SUPERPWD -> the code
NSIS_PLUGIN_FUNCTION(EncryptData) { Run(string_size, stacktop, extra, 3, EncryptDataAction); }
// nsVezivod::Decrypt KEY CODE -> the password
NSIS_PLUGIN_FUNCTION(Decrypt) { Run(string_size, stacktop, extra, 2, DecryptAction); }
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
