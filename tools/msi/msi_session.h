// What a custom action has of its installation: the properties it reads and
// sets (UTF-16 on the installer's side, the DLL's code page on ours), one
// line in the installer's log, and whether it runs from the installation
// script. Win32 only.
#pragma once

#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <cstddef>

#include "service/service.h"

struct MsiSession {
    MSIHANDLE handle;
    const char* entry;  // the custom action's entry, which starts its log lines
    unsigned codePage;  // the DLL's: the machine's ANSI code page, as a setup program passes it
};

// True for an action that runs from the installation script: deferred,
// rollback or commit. Such an action reads only CustomActionData (and a few
// properties of the installer's) and can set none.
bool RunsFromScript(MSIHANDLE handle);

// How reading a property went.
struct PropertyRead {
    ServiceStatus status = ServiceStatus::kDone;  // kDone, or the refusal of its text
    UINT error = ERROR_SUCCESS;               // the installer's error when it gave no value
    std::size_t at = 0;                       // a text refused: the character at fault, from 1
};

// Property names are ASCII, as Windows Installer's own are.

// Reads property name into out in the session's code page: its size first,
// then the value into a buffer of ours, then the conversion. A value that
// does not fit is refused (kTextTooLong), never cut; one the code page
// cannot hold is refused (kNotInCodePage), and so is a lone surrogate
// (kInvalidText). An unset property reads as the
// empty text, as Windows Installer has it. Every buffer that held the value
// is wiped; on a failure out is empty.
PropertyRead ReadProperty(const MsiSession& session, const char* name, char (&out)[kServiceTextSize]);

// Sets property name to text, a shell's answer in the session's code page.
// kNotText when the code page gives one of its bytes no character;
// kActionFailed when the installer refuses the value (*error holds why).
ServiceStatus SetProperty(const MsiSession& session, const char* name, const char* text, UINT* error);

// One line in the installer's log, "<entry>: <text>" (INSTALLMESSAGE_INFO).
// The line is printf-formatted ASCII; it never holds a property's value.
void LogLine(const MsiSession& session, const char* format, ...) __attribute__((format(printf, 2, 3)));
