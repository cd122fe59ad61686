// The cleaning of the startup file read plainly: the file translated as a
// text stream reads it, cut into pieces, each piece searched in an
// upper-cased copy. The model that the unit tests and the fuzz target hold
// the library's cleaning to; it shares nothing with it but the keywords.
#pragma once

#include <cstddef>
#include <string>

#include "cleanup/startup_clean.h"

namespace startup_model {

// a-z upper-cased; every other byte as it is.
inline std::string Upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

inline bool HoldsKeyword(const std::string& text) {
    const std::string upper = Upper(text);
    for (const char* keyword : kDropKeywords) {
        if (upper.find(keyword) != std::string::npos) return true;
    }
    return false;
}

// The file as a text stream reads it: up to the first Ctrl-Z, CR LF as LF.
inline std::string Translated(const std::string& file) {
    std::string text;
    for (std::size_t i = 0; i < file.size() && file[i] != '\x1A'; ++i) {
        if (file[i] == '\r' && i + 1 < file.size() && file[i + 1] == '\n') continue;
        text += file[i];
    }
    return text;
}

// The rules read plainly: a piece is up to kStartupPieceMax bytes, ending
// after an LF; its text ends at a zero byte; it gains an LF when it has none;
// a piece with a keyword is dropped; every LF is written as CR LF.
inline std::string PlainReading(const std::string& file) {
    const std::string text = Translated(file);
    std::string written;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = 0;
        while (length < kStartupPieceMax && at + length < text.size()) {
            if (text[at + length++] == '\n') break;
        }
        std::string piece = text.substr(at, length);
        at += length;
        piece = piece.substr(0, piece.find('\0'));
        if (piece.empty() || piece.back() != '\n') piece += '\n';
        if (HoldsKeyword(piece)) continue;
        piece.pop_back();
        written += piece + "\r\n";
    }
    return written;
}

}  // namespace startup_model
