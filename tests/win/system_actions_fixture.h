// The fixture of the tests of the registry, window and flush exports
// (clear_reg_test.cpp, close_windows_test.cpp, flush_test.cpp).
#pragma once

#include <gtest/gtest.h>

#include "win/prefix_lock.h"

// The tests run in processes of their own, side by side. The Run keys, the
// fixed window titles and the message box's caption belong to the whole
// prefix, so each test holds this lock throughout.
class SystemActionsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(lock_.held()); }

private:
    PrefixLock lock_{kDesktopAndRunKeysLock};
};
