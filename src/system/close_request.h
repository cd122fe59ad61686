// The close request that the product's window knows as its own: WM_CLOSE
// with this flag as wParam and this code as lParam. The window's protocol,
// fixed by the product. The code is the same number as the scramble's seed
// (password/scramble.h), but neither follows the other: a change of the
// stored-password format leaves the window protocol as it is.
#pragma once

#include <cstdint>

constexpr std::uintptr_t kProductCloseFlag = 1;
constexpr std::intptr_t kProductCloseCode = 2947;
