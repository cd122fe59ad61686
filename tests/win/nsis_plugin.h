// The NSIS plugin as an installer calls it: nsVezivod.dll of a flavour,
// loaded from bin/nsis/<flavour>/, its functions called with a text stack of
// GlobalAlloc'd entries, the installer's flags and string_size. Texts go in
// and come out as UTF-8: the ANSI flavour gets them in the machine's ANSI
// code page, the Unicode flavours in UTF-16, as their installers pass them.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tools/common/dll_beside_program.h"
#include "tools/nsis/nsis_api.h"

struct NsisFlavour {
    const char* name;
    bool wide;
};

// The flavours this width builds.
#if defined(_WIN64)
inline constexpr NsisFlavour kNsisFlavours[] = {{"amd64-unicode", true}};
#else
inline constexpr NsisFlavour kNsisFlavours[] = {{"x86-ansi", false}, {"x86-unicode", true}};
#endif

// An entry's text follows its link, whatever the character type.
inline char* EntryText(void* entry) { return static_cast<char*>(entry) + sizeof(void*); }

inline std::wstring WideFromUtf8(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
    return wide;
}

inline std::string Utf8FromWide(const std::wstring& wide) {
    if (wide.empty()) return std::string();
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &text[0], length, nullptr, nullptr);
    return text;
}

// The bytes an ANSI installer holds for a UTF-8 text: the ANSI code page's.
inline std::string AnsiFromUtf8(const std::string& text) {
    const std::wstring wide = WideFromUtf8(text);
    if (wide.empty()) return std::string();
    const int length = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string ansi(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), &ansi[0], length, nullptr, nullptr);
    return ansi;
}

inline std::string Utf8FromAnsi(const std::string& ansi) {
    if (ansi.empty()) return std::string();
    const int length = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), &wide[0], length);
    return Utf8FromWide(wide);
}

// The installer's side of one plugin call.
class NsisHost {
public:
    using Function = void(__cdecl*)(HWND, int, void*, void**, NsisExtraParameters*);

    NsisHost(const NsisFlavour& flavour, int stringSize = 1024)
        : flavour_(flavour), stringSize_(stringSize), variables_(static_cast<std::size_t>(stringSize) * 4 * 25) {
        module_ = LoadLibraryA((ProgramFolder() + "nsis\\" + flavour.name + "\\nsVezivod.dll").c_str());
        std::memset(&flags_, 0, sizeof(flags_));
        flags_.plugin_api_version = 0x00010000;
        extra_.exec_flags = &flags_;
        extra_.ExecuteCodeSegment = nullptr;
        extra_.validate_filename = nullptr;
        extra_.RegisterPluginCallback = nullptr;
    }
    ~NsisHost() {
        while (top_ != nullptr) GlobalFree(PopEntry());
        if (module_ != nullptr) FreeLibrary(module_);
    }
    NsisHost(const NsisHost&) = delete;
    NsisHost& operator=(const NsisHost&) = delete;

    HMODULE module() const { return module_; }
    bool wide() const { return flavour_.wide; }
    NsisExecFlags& flags() { return flags_; }
    std::size_t CharSize() const { return flavour_.wide ? sizeof(wchar_t) : 1; }
    std::size_t EntryBytes() const { return sizeof(void*) + static_cast<std::size_t>(stringSize_) * CharSize(); }

    // The text as this flavour's installer holds it, without a terminator.
    std::string Encode(const std::string& utf8) const {
        if (!flavour_.wide) return AnsiFromUtf8(utf8);
        const std::wstring wide = WideFromUtf8(utf8);
        return std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(wchar_t));
    }

    // Pushes raw text bytes (in the flavour's characters) as NSIS's Push does;
    // terminated unless they fill the whole buffer.
    void PushRaw(const std::string& bytes) {
        void* entry = GlobalAlloc(GPTR, EntryBytes());
        std::memcpy(EntryText(entry), bytes.data(), std::min(bytes.size(), EntryBytes() - sizeof(void*)));
        *static_cast<void**>(entry) = top_;
        top_ = entry;
    }
    void Push(const std::string& utf8) { PushRaw(Encode(utf8)); }

    // Pushes a call's arguments, the first on top, as makensis's code does.
    void PushArguments(const std::vector<std::string>& arguments) {
        for (auto it = arguments.rbegin(); it != arguments.rend(); ++it) Push(*it);
    }

    // The texts on the stack, top first, as UTF-8.
    std::vector<std::string> Stack() const {
        std::vector<std::string> texts;
        for (void* entry = top_; entry != nullptr; entry = *static_cast<void**>(entry)) {
            texts.push_back(Decode(EntryText(entry)));
        }
        return texts;
    }

    // Drops the top text, as NSIS's Pop does.
    void Pop() {
        if (top_ != nullptr) GlobalFree(PopEntry());
    }

    // Calls a plugin function; false when the plugin did not load or lacks it.
    bool Call(const char* name, bool withExtra = true) {
        if (module_ == nullptr) return false;
        const auto fn = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
        if (fn == nullptr) return false;
        fn(nullptr, stringSize_, variables_.data(), &top_, withExtra ? &extra_ : nullptr);
        return true;
    }

private:
    std::string Decode(const char* text) const {
        if (!flavour_.wide) {
            return Utf8FromAnsi(std::string(text, strnlen(text, static_cast<std::size_t>(stringSize_))));
        }
        const auto* wide = reinterpret_cast<const wchar_t*>(text);
        return Utf8FromWide(std::wstring(wide, wcsnlen(wide, static_cast<std::size_t>(stringSize_))));
    }
    void* PopEntry() {
        void* entry = top_;
        top_ = *static_cast<void**>(entry);
        return entry;
    }

    NsisFlavour flavour_;
    int stringSize_;
    HMODULE module_ = nullptr;
    void* top_ = nullptr;
    std::vector<char> variables_;
    NsisExecFlags flags_;
    NsisExtraParameters extra_;
};
