// The messages' formatter gives what snprintf gives, for every conversion it
// takes, whole and cut at every size.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/bounded_format.h"

namespace {

// Formats with both at each buffer size from 0 to the text's length + 1 and
// compares the results and the returned lengths.
#define EXPECT_LIKE_SNPRINTF(...)                                                          \
    do {                                                                                   \
        char whole[256];                                                                   \
        const int want = std::snprintf(whole, sizeof whole, __VA_ARGS__);                   \
        for (std::size_t size = 0; size <= static_cast<std::size_t>(want) + 1; ++size) {    \
            char ours[256];                                                                \
            char theirs[256];                                                              \
            std::memset(ours, '#', sizeof ours);                                           \
            std::memset(theirs, '#', sizeof theirs);                                       \
            SCOPED_TRACE("size " + std::to_string(size));                                  \
            EXPECT_EQ(BoundedFormat(ours, size, __VA_ARGS__), want);                       \
            std::snprintf(theirs, size, __VA_ARGS__);                                      \
            EXPECT_EQ(std::string(ours, size + 1), std::string(theirs, size + 1));         \
        }                                                                                  \
    } while (false)

TEST(BoundedFormat, GivesWhatSnprintfGives) {
    EXPECT_LIKE_SNPRINTF("plain text");
    EXPECT_LIKE_SNPRINTF("%s", "");
    EXPECT_LIKE_SNPRINTF("cannot open FILE '%s': %s", "C:\\Autoexec.bat", "Access denied");
    EXPECT_LIKE_SNPRINTF("100%% of '%s'", "it");
    EXPECT_LIKE_SNPRINTF("error %lu", 0ul);
    EXPECT_LIKE_SNPRINTF("error %lu", 4294967295ul);
    EXPECT_LIKE_SNPRINTF("%lu%s%lu", 10ul, "-", static_cast<unsigned long>(-1));
}

}  // namespace
