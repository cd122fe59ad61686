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
#include "service/service.h"
#include "tools/common/code_page.h"

namespace {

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
    Input inputs[kServiceMaxInputs];
    std::size_t inputCount;
    const char* output;
    ServiceStatus (*run)(const MsiSession& session, const ServiceInputs& in, ServiceAnswer* answer);
};

// A system action: its text (when it takes one), its verdict on the result.
struct SystemAction {
    const char* entry;
    const char* property;  // read by an immediate action; a deferred one reads CustomActionData
    ServiceStatus (*run)(const ServiceInputs& in, ServiceAnswer* answer);
    // Nullptr when the answer is success, else the line that says why not.
    const char* (*failure)(ServiceStatus status, const ServiceAnswer& answer);
};

constexpr char kCustomActionData[] = "CustomActionData";

// The machine's ANSI code page: the bytes a setup program hands the DLL.
unsigned DllCodePage() { return SystemAnsiCodePage(); }

// Logs why a property could not be taken.
void LogRefusedProperty(const MsiSession& session, const char* property, const PropertyRead& read) {
    switch (read.status) {
    case ServiceStatus::kTextTooLong:
        LogLine(session, "%s is longer than %u characters", property, static_cast<unsigned>(kServiceTextSize - 1));
        break;
    case ServiceStatus::kNotInCodePage:
        LogLine(session, "character %u of %s is not in code page %u, the DLL's", static_cast<unsigned>(read.at),
                property, session.codePage);
        break;
    case ServiceStatus::kNulInText:
        LogLine(session, "character %u of %s is a NUL, where the DLL would cut the value",
                static_cast<unsigned>(read.at), property);
        break;
    case ServiceStatus::kInvalidText:
        LogLine(session, "character %u of %s is half a surrogate pair: not UTF-16 text",
                static_cast<unsigned>(read.at), property);
        break;
    case ServiceStatus::kMissingInput:
        LogLine(session, "the installer gave no value of %s (error %u)", property, read.error);
        break;
    default:
        LogLine(session, "%s: %s", property, ServiceStatusText(read.status));
        break;
    }
}

// Reads every input; false (and the reason logged) when one is refused.
bool ReadInputs(const MsiSession& session, const Input* inputs, std::size_t count, ServiceInputs* out) {
    for (std::size_t i = 0; i < count; ++i) {
        const PropertyRead read = ReadProperty(session, inputs[i].property, out->text[i]);
        if (read.status != ServiceStatus::kDone) {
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
    const ServiceStatus status = SetProperty(session, property, text, &error);
    if (status == ServiceStatus::kDone) return true;
    if (status == ServiceStatus::kActionFailed) {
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
    ServiceInputs inputs;
    ServiceAnswer answer;
    bool done = ReadInputs(session, computation.inputs, computation.inputCount, &inputs);
    if (done) {
        const ServiceStatus status = computation.run(session, inputs, &answer);
        done = status == ServiceStatus::kDone;
        if (!done) {
            char line[200];
            DescribeServiceStatus(status, answer, session.codePage, line, sizeof(line));
            LogLine(session, "%s", line);
        }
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
    ServiceInputs inputs;
    if (action.property != nullptr) {
        const char* property = RunsFromScript(handle) ? kCustomActionData : action.property;
        const Input input{property, false};
        if (!ReadInputs(session, &input, 1, &inputs)) return ERROR_INSTALL_FAILURE;
    }
    ServiceAnswer answer;
    const ServiceStatus status = action.run(inputs, &answer);
    if (IsRefusal(status)) {
        LogLine(session, "%s", ServiceStatusText(status));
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

ServiceStatus Encrypt(const MsiSession& session, const ServiceInputs& in, ServiceAnswer* answer) {
    return ServiceEncrypt(session.codePage, in.text[0], in.text[1], answer);
}
ServiceStatus EncryptData(const MsiSession& session, const ServiceInputs& in, ServiceAnswer* answer) {
    return ServiceEncryptData(session.codePage, in.text[0], in.text[1], in.text[2], answer);
}
// A code of 24 characters has nothing to check them by: the setup takes
// them only when it says so, with VEZIVOD_ACCEPT_UNVERIFIED set to "1".
constexpr char kAcceptUnverified[] = "VEZIVOD_ACCEPT_UNVERIFIED";
ServiceStatus Decrypt(const MsiSession& session, const ServiceInputs& in, ServiceAnswer* answer) {
    char accept[kServiceTextSize] = {};
    const PropertyRead read = ReadProperty(session, kAcceptUnverified, accept);
    const bool unverifiedToo = read.status == ServiceStatus::kDone && accept[0] == '1' && accept[1] == '\0';
    const ServiceStatus status = ServiceDecrypt(session.codePage, in.text[0], in.text[1],
                                                unverifiedToo ? DecryptAccept::kUnverifiedToo
                                                              : DecryptAccept::kVerifiedOnly,
                                                answer);
    if (status == ServiceStatus::kDone && answer->unverified) {
        LogLine(session, "the password could not be checked (24 characters); taken as %s is 1", kAcceptUnverified);
    }
    return status;
}
ServiceStatus CheckPassword(const MsiSession& session, const ServiceInputs& in, ServiceAnswer* answer) {
    return ServiceCheckPassword(session.codePage, in.text[0], answer);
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

ServiceStatus CleanStartup(const ServiceInputs&, ServiceAnswer* answer) { return ServiceCleanStartup(answer); }
ServiceStatus ClearRunKeys(const ServiceInputs&, ServiceAnswer* answer) { return ServiceClearRunKeys(answer); }
ServiceStatus CloseRegedit(const ServiceInputs&, ServiceAnswer* answer) { return ServiceCloseRegedit(answer); }
ServiceStatus Logoff(const ServiceInputs&, ServiceAnswer* answer) { return ServiceLogoff(answer); }
ServiceStatus CloseProductWindow(const ServiceInputs& in, ServiceAnswer* answer) {
    return ServiceCloseProductWindow(in.text[0], answer);
}

// 0 (cleaned) and 2 (created) are what the setup wants; -1 left the file as
// it was.
const char* StartupFailure(ServiceStatus status, const ServiceAnswer&) {
    return status == ServiceStatus::kActionFailed ? "the startup file could not be cleaned and is left as it was"
                                                : nullptr;
}
// The result is the RunServices key's: a key that is missing (as on every
// Windows since 2000) holds nothing to delete; any other error left its
// value there.
const char* RunKeysFailure(ServiceStatus, const ServiceAnswer& answer) {
    return answer.number == ERROR_SUCCESS || answer.number == ERROR_FILE_NOT_FOUND
               ? nullptr
               : "the RunServices key could not be opened or closed";
}
const char* LogoffFailure(ServiceStatus, const ServiceAnswer& answer) {
    return answer.number == 0 ? "Windows did not accept the log-off request" : nullptr;
}
// A window's answer to a close request is its own business: no window, or
// one that answers 0, is no failure of the request.
const char* NoFailure(ServiceStatus, const ServiceAnswer&) { return nullptr; }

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
// VEZIVOD_KEY, VEZIVOD_CODE (VEZIVOD_ACCEPT_UNVERIFIED) -> VEZIVOD_DECRYPTED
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
