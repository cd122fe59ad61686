// VezivodMsi: the setup helpers as Windows Installer custom actions. Each
// entry reads its texts from properties, converts them into the DLL's code
// page, runs the shell's function and sets its answer as a property, or
// carries out a system action. It returns ERROR_SUCCESS, or
// ERROR_INSTALL_FAILURE with one line in the installer's log saying why
// (never with a value in it).
//
// The computations read and set properties, so they run as immediate
// actions; the system actions run either way, and a deferred one takes its
// text from CustomActionData.
#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <cstddef>
#include <cstdint>

#include "common/secure_wipe.h"
#include "msi_session.h"
#include "shell/shell.h"
#include "tools/common/code_page.h"

namespace {

constexpr std::size_t kMaxInputs = kShellMaxInputs;
using Inputs = ShellInputs;

// One property an entry reads. An unset property and an empty one are the
// same to Windows Installer; for a key or a password, empty is far more
// likely a misspelt name or a field left blank than a choice, and its
// answer would look like any other, so those are refused.
struct Input {
    const char* property;
    bool required;
};

// A computation: properties in, one property out.
struct Computation {
    const char* entry;
    Input inputs[kMaxInputs];
    std::size_t inputCount;
    const char* output;
    ShellStatus (*run)(unsigned codePage, const Inputs& in, ShellAnswer* answer);
};

// A system action: its text (when it takes one), its verdict on the result.
struct SystemAction {
    const char* entry;
    const char* property;  // read by an immediate action; a deferred one reads CustomActionData
    ShellStatus (*run)(const Inputs& in, ShellAnswer* answer);
    // Nullptr when the answer is success, else the line that says why not.
    const char* (*failure)(ShellStatus status, const ShellAnswer& answer);
};

constexpr char kCustomActionData[] = "CustomActionData";

// The machine's ANSI code page: the bytes a setup program hands the DLL.
unsigned DllCodePage() { return SystemAnsiCodePage(); }

// Logs why a property could not be taken.
void LogRefusedProperty(const MsiSession& session, const char* property, const PropertyRead& read) {
    switch (read.status) {
    case ShellStatus::kTextTooLong:
        LogLine(session, "%s is longer than %u characters", property, static_cast<unsigned>(kShellTextSize - 1));
        break;
    case ShellStatus::kNotInCodePage:
        LogLine(session, "character %u of %s is not in code page %u, the DLL's", static_cast<unsigned>(read.at),
                property, session.codePage);
        break;
    case ShellStatus::kInvalidText:
        LogLine(session, "character %u of %s is half a surrogate pair: not UTF-16 text",
                static_cast<unsigned>(read.at), property);
        break;
    case ShellStatus::kMissingInput:
        LogLine(session, "the installer gave no value of %s (error %u)", property, read.error);
        break;
    default:
        LogLine(session, "%s: %s", property, ShellStatusText(read.status));
        break;
    }
}

// Reads every input; false (and the reason logged) when one is refused.
bool ReadInputs(const MsiSession& session, const Input* inputs, std::size_t count, Inputs* out) {
    for (std::size_t i = 0; i < count; ++i) {
        const PropertyRead read = ReadProperty(session, inputs[i].property, out->text[i]);
        if (read.status != ShellStatus::kDone) {
            LogRefusedProperty(session, inputs[i].property, read);
            return false;
        }
        if (inputs[i].required && out->text[i][0] == '\0') {
            LogLine(session, "%s is empty or not set", inputs[i].property);
            return false;
        }
    }
    return true;
}

// Sets the output; false (and the reason logged) when it cannot be set.
bool SetOutput(const MsiSession& session, const char* property, const char* text) {
    UINT error = ERROR_SUCCESS;
    const ShellStatus status = SetProperty(session, property, text, &error);
    if (status == ShellStatus::kDone) return true;
    if (status == ShellStatus::kActionFailed) {
        LogLine(session, "the installer did not take %s (error %u)", property, error);
    } else {
        LogLine(session, "%s: the answer holds a byte that code page %u shows as no character", property,
                session.codePage);
    }
    return false;
}

UINT RunComputation(MSIHANDLE handle, const Computation& computation) {
    const MsiSession session{handle, computation.entry, DllCodePage()};
    if (RunsFromScript(handle)) {
        // From the script no property but CustomActionData can be read, and
        // none set: the answer would be lost.
        LogLine(session, "runs as an immediate action only: from the installation script it can set no %s",
                computation.output);
        return ERROR_INSTALL_FAILURE;
    }
    Inputs inputs;
    ShellAnswer answer;
    bool done = ReadInputs(session, computation.inputs, computation.inputCount, &inputs);
    if (done) {
        const ShellStatus status = computation.run(session.codePage, inputs, &answer);
        done = status == ShellStatus::kDone;
        if (!done) LogLine(session, "%s", ShellStatusText(status));
    }
    if (done) done = SetOutput(session, computation.output, answer.text);
    // An answer left from an earlier call must not pass for this one's. The
    // failure has had its line already.
    UINT ignored = ERROR_SUCCESS;
    if (!done) SetProperty(session, computation.output, "", &ignored);
    return done ? ERROR_SUCCESS : ERROR_INSTALL_FAILURE;
}

UINT RunSystemAction(MSIHANDLE handle, const SystemAction& action) {
    const MsiSession session{handle, action.entry, DllCodePage()};
    Inputs inputs;
    if (action.property != nullptr) {
        const char* property = RunsFromScript(handle) ? kCustomActionData : action.property;
        const Input input{property, false};
        if (!ReadInputs(session, &input, 1, &inputs)) return ERROR_INSTALL_FAILURE;
    }
    ShellAnswer answer;
    const ShellStatus status = action.run(inputs, &answer);
    if (IsRefusal(status)) {
        LogLine(session, "%s", ShellStatusText(status));
        return ERROR_INSTALL_FAILURE;
    }
    const char* failure = action.failure(status, answer);
    if (failure != nullptr) {
        LogLine(session, "%s (result %d)", failure, static_cast<int>(answer.number));
        return ERROR_INSTALL_FAILURE;
    }
    LogLine(session, "done (result %d)", static_cast<int>(answer.number));
    return ERROR_SUCCESS;
}

// --- The computations -------------------------------------------------------

ShellStatus Encrypt(unsigned, const Inputs& in, ShellAnswer* answer) {
    return ShellEncrypt(in.text[0], in.text[1], answer);
}
ShellStatus EncryptData(unsigned, const Inputs& in, ShellAnswer* answer) {
    return ShellEncryptData(in.text[0], in.text[1], in.text[2], answer);
}
ShellStatus Decrypt(unsigned codePage, const Inputs& in, ShellAnswer* answer) {
    return ShellDecrypt(codePage, in.text[0], in.text[1], answer);
}
ShellStatus CheckPassword(unsigned, const Inputs& in, ShellAnswer* answer) {
    return ShellCheckPassword(in.text[0], answer);
}

constexpr Computation kEncrypt = {
    "VezivodEncrypt", {{"VEZIVOD_KEY", true}, {"VEZIVOD_PASSWORD", true}, {}}, 2, "VEZIVOD_CODE", Encrypt};
constexpr Computation kEncryptData = {"VezivodEncryptData",
                                      {{"VEZIVOD_KEY", true},
                                       {"VEZIVOD_ACCESS_PASSWORD", true},
                                       {"VEZIVOD_SUPER_PASSWORD", true}},
                                      3,
                                      "VEZIVOD_CODE",
                                      EncryptData};
constexpr Computation kDecrypt = {
    "VezivodDecrypt", {{"VEZIVOD_KEY", true}, {"VEZIVOD_CODE", true}, {}}, 2, "VEZIVOD_DECRYPTED", Decrypt};
// A typed password may be empty: it then matches nothing, as in the DLL.
constexpr Computation kCheckPassword = {
    "VezivodCheckPassword", {{"VEZIVOD_TYPED_PASSWORD", false}, {}, {}}, 1, "VEZIVOD_PASSWORD_OK", CheckPassword};

// --- The system actions -----------------------------------------------------

ShellStatus CleanStartup(const Inputs&, ShellAnswer* answer) { return ShellCleanStartup(answer); }
ShellStatus ClearRunKeys(const Inputs&, ShellAnswer* answer) { return ShellClearRunKeys(answer); }
ShellStatus CloseRegedit(const Inputs&, ShellAnswer* answer) { return ShellCloseRegedit(answer); }
ShellStatus Logoff(const Inputs&, ShellAnswer* answer) { return ShellLogoff(answer); }
ShellStatus CloseProductWindow(const Inputs& in, ShellAnswer* answer) {
    return ShellCloseProductWindow(in.text[0], answer);
}

// 0 (cleaned) and 2 (created) are what the setup wants; -1 left the file as
// it was.
const char* StartupFailure(ShellStatus status, const ShellAnswer&) {
    return status == ShellStatus::kActionFailed ? "the startup file could not be cleaned and is left as it was"
                                                : nullptr;
}
// The result is the RunServices key's: a key that is missing (as on every
// Windows since 2000) holds nothing to delete; any other error left its
// value there.
const char* RunKeysFailure(ShellStatus, const ShellAnswer& answer) {
    return answer.number == ERROR_SUCCESS || answer.number == ERROR_FILE_NOT_FOUND
               ? nullptr
               : "the RunServices key could not be opened or closed";
}
const char* LogoffFailure(ShellStatus, const ShellAnswer& answer) {
    return answer.number == 0 ? "Windows did not accept the log-off request" : nullptr;
}
// A window's answer to a close request is its own business: no window, or
// one that answers 0, is no failure of the request.
const char* NoFailure(ShellStatus, const ShellAnswer&) { return nullptr; }

constexpr SystemAction kCleanStartup = {"VezivodCleanStartup", nullptr, CleanStartup, StartupFailure};
constexpr SystemAction kClearRunKeys = {"VezivodClearRunKeys", nullptr, ClearRunKeys, RunKeysFailure};
constexpr SystemAction kCloseRegedit = {"VezivodCloseRegedit", nullptr, CloseRegedit, NoFailure};
constexpr SystemAction kLogoff = {"VezivodLogoff", nullptr, Logoff, LogoffFailure};
constexpr SystemAction kCloseProductWindow = {"VezivodCloseProductWindow", "VEZIVOD_WINDOW_TITLE",
                                              CloseProductWindow, NoFailure};

}  // namespace

// Exported undecorated by VezivodMsi.def.
#define VEZIVOD_MSI_ENTRY(name) extern "C" UINT __stdcall name(MSIHANDLE handle)

// VEZIVOD_KEY, VEZIVOD_PASSWORD -> VEZIVOD_CODE
VEZIVOD_MSI_ENTRY(VezivodEncrypt) { return RunComputation(handle, kEncrypt); }
// VEZIVOD_KEY, VEZIVOD_ACCESS_PASSWORD, VEZIVOD_SUPER_PASSWORD -> VEZIVOD_CODE
VEZIVOD_MSI_ENTRY(VezivodEncryptData) { return RunComputation(handle, kEncryptData); }
// VEZIVOD_KEY, VEZIVOD_CODE -> VEZIVOD_DECRYPTED
VEZIVOD_MSI_ENTRY(VezivodDecrypt) { return RunComputation(handle, kDecrypt); }
// VEZIVOD_TYPED_PASSWORD -> VEZIVOD_PASSWORD_OK, 1 or 0
VEZIVOD_MSI_ENTRY(VezivodCheckPassword) { return RunComputation(handle, kCheckPassword); }
// The startup file cleaned (or created)
VEZIVOD_MSI_ENTRY(VezivodCleanStartup) { return RunSystemAction(handle, kCleanStartup); }
// The product's auto-start values deleted
VEZIVOD_MSI_ENTRY(VezivodClearRunKeys) { return RunSystemAction(handle, kClearRunKeys); }
// Registry Editor asked to close
VEZIVOD_MSI_ENTRY(VezivodCloseRegedit) { return RunSystemAction(handle, kCloseRegedit); }
// A log-off requested
VEZIVOD_MSI_ENTRY(VezivodLogoff) { return RunSystemAction(handle, kLogoff); }
// VEZIVOD_WINDOW_TITLE (deferred: CustomActionData): the product's window
// asked to close, then the Control Panel
VEZIVOD_MSI_ENTRY(VezivodCloseProductWindow) { return RunSystemAction(handle, kCloseProductWindow); }
