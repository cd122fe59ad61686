// What the stored password check keeps of a password. The scrambled form
// puts a password's characters at slots every 250 / L positions, highest
// first, and is compared only up to its first zero byte; its length alone
// decides whether every character has a slot, and a character whose six low
// bits are zero puts a zero byte in its slot, which ends the comparison
// before the characters typed ahead of it. These functions say what that
// leaves of a typed password, and of a stored value read back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "password/scramble.h"

// What a password's length does to it (step = 250 / L, slots = 249 / step).
enum class PasswordLengthClass : std::uint8_t {
    kNoScrambledForm,         // empty, or longer than 250 characters
    kLastCharacterLost,       // a divisor of 250: L - 1 slots; the last character has none
    kEveryCharacter,          // L slots: every character has one
    kTerminatorInLowestSlot,  // L + 1 slots: the terminator ends the text at the lowest slot
    kSpareSlots,              // L + 2 or more: the slots below the terminator's take zero bytes
};

// The shift by two drops each character's two high bits: a checked
// character counts by its six low bits only, so 'a' and '!' (64 apart), or
// '1' and 'q', are alike wherever they stand. This holds for every password;
// the counts below say which characters are checked at all.
constexpr unsigned kCheckedBitsPerCharacter = 6;

// What the comparison keeps of one password. Characters are numbered from 1
// in the order typed: characters cut + 1 to cut + checked take part; the
// first cut characters are cut off by character cut + 1, whose six low bits
// are zero (its zero byte ends the text below their slots); a password of
// kLastCharacterLost loses its last character too. checked is 0 for the
// classes whose text ends before the first character's slot.
struct PasswordKept {
    PasswordLengthClass lengthClass = PasswordLengthClass::kNoScrambledForm;
    std::size_t length = 0;   // characters; kMaxScrambleLength + 1 for any longer text
    std::size_t slots = 0;    // slots of the format at this length; 0 without a scrambled form
    std::size_t cut = 0;
    std::size_t checked = 0;
    // Character cut + 1 has six low bits zero and its slot the zero byte
    // (also when it is the first character and cut is 0).
    bool endsAtCharacter = false;
};

// A typed text, read up to its terminator or one byte past
// kMaxScrambleLength. A null text is empty.
PasswordKept DescribeTypedPassword(const char* typed);

// A password of length characters whose first cut characters are cut off
// (0 for none; it must be below the slot count); endsAtCharacter when
// character cut + 1 puts the zero byte in its slot.
PasswordKept DescribePasswordLength(std::size_t length, std::size_t cut, bool endsAtCharacter = false);

// True when every typed character takes part in the comparison.
bool KeepsEveryCharacter(const PasswordKept& kept);

// How many passwords of kept.length characters the comparison takes for one
// of them: fours characters that match 4 bytes each (those that share its
// six low bits), threes that match 3 (the character that cuts the text: '@',
// byte 128 or 192, whose slot holds the zero byte; a zero byte would end the
// typed text) and any characters that take no part (any of the 255 bytes
// but zero). The count is 4^fours x 3^threes x 255^any.
struct MatchingPasswords {
    std::size_t fours = 0;
    std::size_t threes = 0;
    std::size_t any = 0;
};
MatchingPasswords CountMatchingPasswords(const PasswordKept& kept);

// The length nearest to length (the longer one of two as near) at which
// every character has a slot.
std::size_t NearestLengthKeepingAll(std::size_t length);

enum class StoredPasswordState : std::uint8_t {
    kEmpty,          // no bytes, or a zero byte first: no password matches
    kOverReadLimit,  // more than the 250-byte read limit: QV_CompPass reads it as empty
    kNoPassword,     // a text that no typed password scrambles to
    kPasswords,      // passwords of the lengths in accepted match it
};

// A stored value as QV_CompPass reads it back. The step that made it is not
// stored; it shows in the filler, which comes from the seeded generator, and
// in the zero byte that ends the text. For every length from 1 to 250
// (the index), accepted says whether some password of that length scrambles
// to the stored text, and kept what such a password keeps: the same for all
// of them, since the text fixes which slot holds the ending zero byte. Where
// several lengths fit, the stored bytes cannot tell which one was typed.
struct StoredPasswordKept {
    StoredPasswordState state = StoredPasswordState::kEmpty;
    std::size_t textLength = 0;
    bool accepted[kMaxScrambleLength + 1] = {};
    PasswordKept kept[kMaxScrambleLength + 1] = {};
};

// stored: the bytes read from the value (length of them; null with 0).
void DescribeStoredPassword(const std::uint8_t* stored, std::size_t length, StoredPasswordKept* kept);
