// The Windows tests' entry point: output with LF line ends, so that CTest
// reads the test list the same under Wine as natively; under qemu-i386, the
// tests that need several threads in Wine at once are left out, by name.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "win/running_on_wine.h"

namespace {

// Threads of one process that run Wine code at the same time can crash
// qemu-i386; the 64-bit suite runs these. They are left out of the filter,
// not skipped inside, so that not even their fixtures run there.
constexpr const char* kThreadedTests =
    "CompPassTest.ChecksOnSeveralThreadsAtOnce:StartupFile.TwoThreadsAtOnceEndWithTheCleanedText:"
    "Dlls/SoakTest.*OnSeveralThreadsAtOnce*";

void LeaveOutThreadedTests() {
    std::string filter = testing::GTEST_FLAG(filter);
    filter += filter.find('-') == std::string::npos ? "-" : ":";
    filter += kThreadedTests;
    testing::GTEST_FLAG(filter) = filter;
    std::printf("left out under qemu-i386 (several threads in Wine at once; the 64-bit suite runs them): %s\n",
                kThreadedTests);
}

}  // namespace

int main(int argc, char** argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    testing::InitGoogleTest(&argc, argv);
    if (ThreadsUnsafeUnderEmulation()) LeaveOutThreadedTests();
    return RUN_ALL_TESTS();
}
