#include "password/password_format.h"

namespace {

constexpr std::size_t kLastSlotPosition = kScrambleLastSlotPosition;
constexpr std::size_t kFullTextLength = kScrambledPasswordSize - 1;  // 250: no zero byte before the end

std::size_t StepOf(std::size_t length) { return kMaxScrambleLength / length; }
std::size_t SlotsOf(std::size_t step) { return kLastSlotPosition / step; }

PasswordLengthClass ClassOf(std::size_t length) {
    if (length == 0 || length > kMaxScrambleLength) return PasswordLengthClass::kNoScrambledForm;
    const std::size_t slots = SlotsOf(StepOf(length));
    if (slots + 1 == length) return PasswordLengthClass::kLastCharacterLost;
    if (slots == length) return PasswordLengthClass::kEveryCharacter;
    if (slots == length + 1) return PasswordLengthClass::kTerminatorInLowestSlot;
    return PasswordLengthClass::kSpareSlots;
}

// Whether the stored text (textLength bytes, "x" at 0) has, at every
// position below its end, what a scramble with this step puts there: the
// generator's filler where there is no slot, a shifted character (a multiple
// of 4) in a slot. The generator runs here on a state of its own, so that
// the calling thread's scramble generator is left alone.
bool AgreesWithStep(const std::uint8_t* text, std::size_t textLength, std::size_t step) {
    std::uint32_t state = kScrambleSeed;
    for (std::size_t position = kLastSlotPosition; position >= 1; --position) {
        const bool slot = position % step == 0;
        std::uint32_t filler = 0;
        if (!slot) filler = NextScrambleFiller(&state);
        if (position >= textLength) continue;
        if (slot ? text[position] % 4 != 0 : text[position] != filler) return false;
    }
    return true;
}

void Accept(StoredPasswordKept* kept, std::size_t length, std::size_t cut, bool endsAtCharacter) {
    kept->accepted[length] = true;
    kept->kept[length] = DescribePasswordLength(length, cut, endsAtCharacter);
    kept->state = StoredPasswordState::kPasswords;
}

// The lengths that a step serves, longest first, and what a password of each
// keeps when its scrambled text is the stored one.
void AcceptLengthsOfStep(const std::uint8_t* text, std::size_t textLength, std::size_t step,
                         StoredPasswordKept* kept) {
    // Below 250 bytes the text ends at a zero byte, which stands in a slot.
    if (textLength < kFullTextLength && textLength % step != 0) return;
    if (!AgreesWithStep(text, textLength, step)) return;
    const std::size_t longest = kMaxScrambleLength / step;
    const std::size_t shortest = kMaxScrambleLength / (step + 1) + 1;
    const std::size_t slots = SlotsOf(step);
    // The slot, counted from the lowest, that holds the ending zero byte.
    const std::size_t zeroSlot = textLength < kFullTextLength ? textLength / step : 0;
    // Lengths with slots to spare end their text at the lowest slot, whatever
    // their characters.
    if (zeroSlot == 1) {
        for (std::size_t length = shortest; length <= longest && length < slots; ++length) Accept(kept, length, 0, false);
    }
    // Where every slot holds a character, the zero byte is one whose six low
    // bits are zero, and the characters in the slots above it are cut off.
    const std::size_t cut = zeroSlot == 0 ? 0 : slots - zeroSlot;
    const std::size_t fullLengths[] = {slots, slots + 1};
    for (std::size_t length : fullLengths) {
        if (length >= shortest && length <= longest && length >= 1) Accept(kept, length, cut, zeroSlot != 0);
    }
}

}  // namespace

PasswordKept DescribePasswordLength(std::size_t length, std::size_t cut, bool endsAtCharacter) {
    PasswordKept kept;
    kept.lengthClass = ClassOf(length);
    kept.length = length;
    if (kept.lengthClass == PasswordLengthClass::kNoScrambledForm) return kept;
    kept.slots = SlotsOf(StepOf(length));
    if (kept.lengthClass == PasswordLengthClass::kLastCharacterLost ||
        kept.lengthClass == PasswordLengthClass::kEveryCharacter) {
        kept.cut = cut < kept.slots ? cut : 0;
        kept.checked = kept.slots - kept.cut;
        kept.endsAtCharacter = endsAtCharacter && cut < kept.slots;
    }
    return kept;
}

PasswordKept DescribeTypedPassword(const char* typed) {
    std::size_t length = 0;
    if (typed != nullptr) {
        while (length <= kMaxScrambleLength && typed[length] != '\0') ++length;
    }
    const PasswordKept byLength = DescribePasswordLength(length, 0);
    if (byLength.checked == 0) return byLength;
    // The first character sits in the highest slot: the zero byte of the
    // last such character (the lowest slot) ends the text, and the slots
    // above it no longer count.
    std::size_t cut = 0;
    bool endsAtCharacter = false;
    for (std::size_t i = 0; i < byLength.slots; ++i) {
        if ((static_cast<std::uint8_t>(typed[i]) & 0x3Fu) == 0) {
            cut = i;
            endsAtCharacter = true;
        }
    }
    return DescribePasswordLength(length, cut, endsAtCharacter);
}

bool KeepsEveryCharacter(const PasswordKept& kept) { return kept.checked != 0 && kept.checked == kept.length; }

MatchingPasswords CountMatchingPasswords(const PasswordKept& kept) {
    MatchingPasswords count;
    if (kept.lengthClass == PasswordLengthClass::kNoScrambledForm) return count;
    count.any = kept.length - kept.checked;
    count.threes = kept.endsAtCharacter ? 1 : 0;
    count.fours = kept.checked - count.threes;
    return count;
}

std::size_t NearestLengthKeepingAll(std::size_t length) {
    for (std::size_t distance = 0; distance <= kMaxScrambleLength; ++distance) {
        const std::size_t longer = length + distance;
        if (longer <= kMaxScrambleLength && ClassOf(longer) == PasswordLengthClass::kEveryCharacter) return longer;
        if (distance <= length && length - distance >= 1 &&
            ClassOf(length - distance) == PasswordLengthClass::kEveryCharacter) {
            return length - distance;
        }
    }
    return 0;
}

void DescribeStoredPassword(const std::uint8_t* stored, std::size_t length, StoredPasswordKept* kept) {
    *kept = StoredPasswordKept{};
    if (length > kStoredPasswordLimit) {
        kept->state = StoredPasswordState::kOverReadLimit;
        return;
    }
    kept->textLength = StoredPasswordLength(stored, length);
    if (kept->textLength == 0) return;
    kept->state = StoredPasswordState::kNoPassword;
    if (stored[0] != kScrambleLead) return;
    std::size_t previousStep = 0;
    for (std::size_t typedLength = 1; typedLength <= kMaxScrambleLength; ++typedLength) {
        const std::size_t step = StepOf(typedLength);
        if (step == previousStep) continue;
        previousStep = step;
        AcceptLengthsOfStep(stored, kept->textLength, step, kept);
    }
}
