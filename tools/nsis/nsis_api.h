// NSIS's plugin interface, as its public documentation and the plugin API
// headers describe it: what an installer passes to every plugin function,
// its text stack and its flags. Only the layout matters here; the names are
// ours. Win32 only.
//
// The flavour decides the character type: x86-ansi passes texts in the
// machine's ANSI code page, x86-unicode and amd64-unicode in UTF-16
// (NSVEZIVOD_UNICODE).
#pragma once

#include <windows.h>

#if defined(NSVEZIVOD_UNICODE)
using NsisChar = wchar_t;
#else
using NsisChar = char;
#endif

// One text on the installer's stack. The installer allocates each entry with
// GlobalAlloc, its text string_size characters long, and frees the entries
// it pops with GlobalFree; a plugin does the same with its own.
struct NsisStackEntry {
    NsisStackEntry* next;
    NsisChar text[1];  // string_size characters in fact
};

// The installer's flags (exec_flags_t). A plugin sets exec_error to raise
// the error flag that IfErrors tests.
struct NsisExecFlags {
    int autoclose;
    int all_user_var;
    int exec_error;
    int abort;
    int exec_reboot;
    int reboot_called;
    int cur_insttype;        // deprecated
    int plugin_api_version;  // 0x00010000 from NSIS 2.42 on
    int silent;
    int instdir_error;
    int rtl;
    int errlvl;
    int alter_reg_view;
    int status_update;
};

// Messages to a callback registered with RegisterPluginCallback.
enum NsisPluginMessage { kNsisUnload, kNsisGuiUnload };
// Always __cdecl, whatever NSISCALL is.
using NsisPluginCallback = UINT_PTR (*)(NsisPluginMessage);

// extra_parameters: the installer's services. NSISCALL is __stdcall.
struct NsisExtraParameters {
    NsisExecFlags* exec_flags;
    int(__stdcall* ExecuteCodeSegment)(int, HWND);
    void(__stdcall* validate_filename)(NsisChar*);
    BOOL(__stdcall* RegisterPluginCallback)(HMODULE, NsisPluginCallback);
};

// Every plugin function: exported undecorated, __cdecl on x86. string_size is
// the length of every text buffer (NSIS_MAX_STRLEN, usually 1024), variables
// the installer's $0...$R9 and the other variables, each string_size long.
#define NSIS_PLUGIN_FUNCTION(name)                                                                \
    extern "C" void __cdecl name(HWND /*parent*/, int string_size, NsisChar* /*variables*/,        \
                                 NsisStackEntry** stacktop, NsisExtraParameters* extra)
