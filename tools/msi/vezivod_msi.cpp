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
#include "service/operations.h"
#include "service/service.h"
#include "tools/common/code_page.h"

namespace {

// The properties an entry reads and the one a computation sets come from
// kOperations (service/operations.h); here is what each entry runs.
static_assert(kOperationMaxInputs <= kServiceMaxInputs, "an entry reads more properties than ServiceInputs holds");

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
bool ReadInputs(const MsiSession& session, const OperationProperty* inputs, std::size_t count, ServiceInputs* out) {
    for (std::size_t i = 0; i < count; ++i) {
        const PropertyRead read = ReadProperty(session, inputs[i].name, out->text[i]);
        if (read.status != ServiceStatus::kDone) {
            LogRefusedProperty(session, inputs[i].name, read);
            return false;
        }
        if (inputs[i].required && out->text[i][0] == '\0') {
            LogLine(session, "%s is empty or not set", inputs[i].name);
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

using ComputationRun = ServiceStatus (*)(const MsiSession& session, const ServiceInputs& in, ServiceAnswer* answer);
using SystemRun = ServiceStatus (*)(const ServiceInputs& in, ServiceAnswer* answer);
// True when the action ran and failed (the row's failureLine says so);
// nullptr for an action whose every result is success.
using FailedWhen = bool (*)(ServiceStatus status, const ServiceAnswer& answer);

UINT RunComputation(MSIHANDLE handle, const OperationEntry& row, ComputationRun run) {
    const MsiSession session{handle, row.msiEntry, DllCodePage()};
    if (RunsFromScript(handle)) {
        // From the script no property but CustomActionData can be read, and
        // none set: the answer would be lost.
        LogLine(session, "runs as an immediate action only: from the installation script it can set no %s",
                row.msiOutput);
        return ERROR_INSTALL_FAILURE;
    }
    ServiceInputs inputs;
    ServiceAnswer answer;
    bool done = ReadInputs(session, row.msiInputs, row.inputs, &inputs);
    if (done) {
        const ServiceStatus status = run(session, inputs, &answer);
        done = status == ServiceStatus::kDone;
        if (!done) {
            char line[200];
            DescribeServiceStatus(status, answer, session.codePage, line, sizeof(line));
            LogLine(session, "%s", line);
        }
    }
    if (done) done = SetOutput(session, row.msiOutput, answer.text);
    // An answer left from an earlier call must not pass for this one's. The
    // failure has had its line already.
    UINT ignored = ERROR_SUCCESS;
    if (!done) SetProperty(session, row.msiOutput, "", &ignored);
    return done ? ERROR_SUCCESS : ERROR_INSTALL_FAILURE;
}

UINT RunSystemAction(MSIHANDLE handle, const OperationEntry& row, SystemRun run, FailedWhen failed) {
    const MsiSession session{handle, row.msiEntry, DllCodePage()};
    ServiceInputs inputs;
    if (row.inputs == 1) {
        const char* property = RunsFromScript(handle) ? kCustomActionData : row.msiInputs[0].name;
        const OperationProperty input{property, false};
        if (!ReadInputs(session, &input, 1, &inputs)) return ERROR_INSTALL_FAILURE;
    }
    ServiceAnswer answer;
    const ServiceStatus status = run(inputs, &answer);
    if (IsRefusal(status)) {
        LogLine(session, "%s", ServiceStatusText(status));
        return ERROR_INSTALL_FAILURE;
    }
    if (failed != nullptr && failed(status, answer)) {
        LogLine(session, "%s (result %d)", row.failureLine, static_cast<int>(answer.number));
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
bool StartupFailed(ServiceStatus status, const ServiceAnswer&) { return status == ServiceStatus::kActionFailed; }
// The result is the RunServices key's: a key that is missing (as on every
// Windows since 2000) holds nothing to delete; any other error left its
// value there.
bool RunKeysFailed(ServiceStatus, const ServiceAnswer& answer) {
    return answer.number != ERROR_SUCCESS && answer.number != ERROR_FILE_NOT_FOUND;
}
bool LogoffFailed(ServiceStatus, const ServiceAnswer& answer) { return answer.number == 0; }

// What each entry of kOperations runs: a computation (the row sets
// msiOutput) or a system action with its failure. A window's answer to a
// close request is its own business: no window, or one that answers 0, is no
// failure of the request.
struct EntryRun {
    ComputationRun computation;
    SystemRun action;
    FailedWhen failed;
};

constexpr EntryRun RunOf(OperationId id) {
    switch (id) {
        case OperationId::kEncrypt: return {Encrypt, nullptr, nullptr};
        case OperationId::kEncryptData: return {EncryptData, nullptr, nullptr};
        case OperationId::kDecrypt: return {Decrypt, nullptr, nullptr};
        case OperationId::kCheckPassword: return {CheckPassword, nullptr, nullptr};
        case OperationId::kCleanStartup: return {nullptr, CleanStartup, StartupFailed};
        case OperationId::kClearRunKeys: return {nullptr, ClearRunKeys, RunKeysFailed};
        case OperationId::kCloseRegedit: return {nullptr, CloseRegedit, nullptr};
        case OperationId::kLogoff: return {nullptr, Logoff, LogoffFailed};
        case OperationId::kCloseProductWindow: return {nullptr, CloseProductWindow, nullptr};
        // Not custom actions: QV_Flush has no use in a package, and the
        // unchecked decrypt is VezivodDecrypt with VEZIVOD_ACCEPT_UNVERIFIED.
        case OperationId::kFlush:
        case OperationId::kDecryptUnverified: return {nullptr, nullptr, nullptr};
    }
    return {nullptr, nullptr, nullptr};
}

// Each entry of the table has its run here, of its kind, and a failure line
// exactly where an action can fail.
constexpr bool EveryEntryRuns() {
    for (const OperationEntry& row : kOperations) {
        const EntryRun run = RunOf(row.id);
        if (row.msiEntry == nullptr) {
            if (run.computation != nullptr || run.action != nullptr) return false;
        } else if (row.msiOutput != nullptr) {
            if (run.computation == nullptr || run.action != nullptr || row.failureLine != nullptr) return false;
        } else if (run.action == nullptr || run.computation != nullptr ||
                   (run.failed != nullptr) != (row.failureLine != nullptr)) {
            return false;
        }
    }
    return true;
}
static_assert(EveryEntryRuns(), "an entry of kOperations without its run here, or the reverse");

UINT RunEntry(MSIHANDLE handle, const OperationEntry& row) {
    const EntryRun run = RunOf(row.id);
    return run.computation != nullptr ? RunComputation(handle, row, run.computation)
                                      : RunSystemAction(handle, row, run.action, run.failed);
}

}  // namespace

// One exported entry per msiEntry of kOperations, which gives it its
// properties and its line; a name the table lacks stops the build, and
// VezivodMsi.def (checked against the table by OperationTable.*) makes the
// linker ask for every name the table has.
#define VEZIVOD_MSI_ENTRY(name)                                                                      \
    extern "C" UINT __stdcall name(MSIHANDLE handle) {                                              \
        constexpr std::size_t kRow = OperationOfMsiEntry(#name);                                     \
        static_assert(kRow != kNoOperation, #name " is not an entry of kOperations");                \
        return RunEntry(handle, kOperations[kRow]);                                                  \
    }

// VEZIVOD_KEY, VEZIVOD_PASSWORD -> VEZIVOD_CODE
VEZIVOD_MSI_ENTRY(VezivodEncrypt)
// VEZIVOD_KEY, VEZIVOD_ACCESS_PASSWORD, VEZIVOD_SUPER_PASSWORD -> VEZIVOD_CODE
VEZIVOD_MSI_ENTRY(VezivodEncryptData)
// VEZIVOD_KEY, VEZIVOD_CODE (VEZIVOD_ACCEPT_UNVERIFIED) -> VEZIVOD_DECRYPTED
VEZIVOD_MSI_ENTRY(VezivodDecrypt)
// VEZIVOD_TYPED_PASSWORD -> VEZIVOD_PASSWORD_OK, 1 or 0
VEZIVOD_MSI_ENTRY(VezivodCheckPassword)
// The startup file cleaned (or created)
VEZIVOD_MSI_ENTRY(VezivodCleanStartup)
// The product's auto-start values deleted
VEZIVOD_MSI_ENTRY(VezivodClearRunKeys)
// Registry Editor asked to close
VEZIVOD_MSI_ENTRY(VezivodCloseRegedit)
// A log-off requested
VEZIVOD_MSI_ENTRY(VezivodLogoff)
// VEZIVOD_WINDOW_TITLE (deferred: CustomActionData): the product's window
// asked to close, then the Control Panel
VEZIVOD_MSI_ENTRY(VezivodCloseProductWindow)
