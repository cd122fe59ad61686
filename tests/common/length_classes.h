// The length classes of the stored password format, listed by hand as the
// format's documentation lists them: an oracle for the tests, never derived
// from the slot rule. Every other length, all from 28 to 247, has slots to
// spare.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

// The divisors of 250: the last character enters no slot.
const std::vector<std::size_t> kDivisorLengths = {1, 2, 5, 10, 25, 50, 125, 250};
// Every character has a slot.
const std::vector<std::size_t> kOneSlotEachLengths = {3,  4,  6,  7,  8,  9,  11, 12, 13, 14, 15, 16, 17, 19, 20,
                                                      22, 24, 27, 31, 35, 41, 49, 62, 83, 124, 249};
// The lowest slot takes the terminator.
const std::vector<std::size_t> kOneSpareSlotLengths = {18, 21, 23, 26, 30, 34, 40, 48, 61, 82, 123, 248};

inline bool Contains(const std::vector<std::size_t>& list, std::size_t value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}
