#include "password/scramble.h"

#include <cstring>

#include "common/secure_wipe.h"
#include "common/text_length.h"
#include "password/scramble_state.h"

namespace {

constexpr std::size_t kLastSlotPosition = kScrambleLastSlotPosition;

// The scramble of a text of length 1 to kMaxScrambleLength, drawing from a
// generator seeded with kScrambleSeed; returns the generator's state after
// the last draw.
std::uint32_t ScrambleInto(const char* typed, std::size_t length, std::uint8_t* field) {
    std::uint32_t state = kScrambleSeed;
    const std::size_t step = kMaxScrambleLength / length;
    std::size_t next = 0;  // index of the typed byte for the next slot down
    for (std::size_t position = kLastSlotPosition; position >= 1; --position) {
        if (position % step == 0) {
            // Past the terminator the text counts as followed by zero bytes.
            const auto source = next < length ? static_cast<std::uint8_t>(typed[next]) : std::uint8_t{0};
            field[position] = static_cast<std::uint8_t>(source << 2);
            ++next;
        } else {
            field[position] = NextScrambleFiller(&state);
        }
    }
    field[kScrambledPasswordSize - 1] = 0;
    field[0] = kScrambleLead;
    return state;
}

bool SameStoredText(const std::uint8_t* scrambled, std::size_t scrambledLength, const std::uint8_t* stored,
                    std::size_t storedLength) {
    // The scrambled text is never empty, so an empty or null stored text
    // fails on length before any byte is read.
    return StoredPasswordLength(stored, storedLength) == scrambledLength &&
           std::memcmp(scrambled, stored, scrambledLength) == 0;
}

}  // namespace

void SeedScrambleGenerator(std::uint32_t seed) { StoreScrambleState(seed); }

std::uint32_t DrawScrambleGenerator() {
    std::uint32_t state = LoadScrambleState();
    const std::uint32_t draw = NextScrambleDraw(&state);
    StoreScrambleState(state);
    return draw;
}

bool ScramblePassword(const char* typed, std::uint8_t* field) {
    // At most one byte past the longest text is read: a length above it only
    // says the text is too long.
    const std::size_t length = typed == nullptr ? 0 : TextLength(typed, kMaxScrambleLength + 1);
    const bool scrambles = length != 0 && length <= kMaxScrambleLength;
    // The generator is reseeded every time. Its draws run on a copy of the
    // state, which the thread keeps afterwards: one store instead of two
    // slot accesses a draw.
    StoreScrambleState(scrambles ? ScrambleInto(typed, length, field) : kScrambleSeed);
    return scrambles;
}

std::size_t StoredPasswordLength(const std::uint8_t* stored, std::size_t length) {
    if (stored == nullptr || length > kStoredPasswordLimit) return 0;
    return TextLength(stored, length);
}

bool TypedPasswordMatches(const char* typed, const std::uint8_t* master, std::size_t masterLength,
                          const std::uint8_t* access, std::size_t accessLength) {
    std::uint8_t field[kScrambledPasswordSize];
    if (!ScramblePassword(typed, field)) return false;
    // Position 250 is always zero, so the scrambled text ends within the field.
    const std::size_t scrambledLength = TextLength(field, kScrambledPasswordSize);
    const bool matches = SameStoredText(field, scrambledLength, master, masterLength) ||
                         SameStoredText(field, scrambledLength, access, accessLength);
    SecureWipe(field);
    return matches;
}
