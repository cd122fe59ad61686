// The startup-file cleaning when memory runs out. This program is linked with
// malloc and realloc wrapped (-Wl,--wrap=malloc,--wrap=realloc): every call
// from the code linked into it comes here first, and a request of at least
// gRefuseFrom bytes is refused as an allocator that has run out refuses it.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cleanup/startup_clean.h"

extern "C" void* __real_malloc(std::size_t size);
extern "C" void* __real_realloc(void* block, std::size_t size);

namespace {

std::size_t gRefuseFrom = SIZE_MAX;
std::size_t gGranted = 0;
std::size_t gRefused = 0;
std::size_t gFirstGranted = 0;  // the size of the first request granted since the count began

void NoteGranted(std::size_t size) {
    if (gGranted++ == 0) gFirstGranted = size;
}

}  // namespace

extern "C" void* __wrap_malloc(std::size_t size) {
    if (size >= gRefuseFrom) {
        ++gRefused;
        return nullptr;
    }
    void* block = __real_malloc(size);
    if (block != nullptr) NoteGranted(size);
    return block;
}

extern "C" void* __wrap_realloc(void* block, std::size_t size) {
    if (size >= gRefuseFrom) {
        ++gRefused;
        return nullptr;
    }
    void* moved = __real_realloc(block, size);
    if (moved != nullptr) NoteGranted(size);
    return moved;
}

#if defined(__SANITIZE_ADDRESS__)
// An impossible request is a failed allocation here too, not a report.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace {

// Each test sets the size from which requests are refused, and counts anew.
class OutOfMemory : public testing::Test {
protected:
    void SetUp() override { Refuse(SIZE_MAX); }
    void TearDown() override { Refuse(SIZE_MAX); }
    static void Refuse(std::size_t from) {
        gRefuseFrom = from;
        gGranted = 0;
        gRefused = 0;
        gFirstGranted = 0;
    }
};

const unsigned char* Data(const std::string& text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// Short lines with LF ends grow by half when written with CR LF: the
// cleaning needs more room than its first estimate and must grow the buffer.
std::string GrowingText() {
    std::string text;
    while (text.size() < 30000) text += "a\n";
    return text;
}

TEST_F(OutOfMemory, TheWrapIsInForce) {
    Refuse(1000);
    void* refused = std::malloc(1000);
    void* granted = std::malloc(999);
    EXPECT_EQ(refused, nullptr);
    EXPECT_NE(granted, nullptr);
    std::free(granted);
    EXPECT_EQ(gRefused, 1u);
    EXPECT_EQ(gGranted, 1u);
}

TEST_F(OutOfMemory, ReserveOfAnImpossibleSizeFailsAndAllocatesNothing) {
    // The real allocator decides: no process has SIZE_MAX bytes.
    StartupBuffer buffer{};
    EXPECT_FALSE(ReserveStartupBuffer(&buffer, SIZE_MAX));
    EXPECT_EQ(buffer.bytes, nullptr);
    EXPECT_EQ(buffer.size, 0u);
    EXPECT_EQ(buffer.capacity, 0u);
    EXPECT_EQ(gGranted, 0u);

    // A buffer that holds text keeps it, and its room, when growing fails.
    ASSERT_TRUE(ReserveStartupBuffer(&buffer, 16));
    buffer.bytes[0] = 'x';
    buffer.size = 1;
    EXPECT_FALSE(ReserveStartupBuffer(&buffer, SIZE_MAX - 1));
    ASSERT_NE(buffer.bytes, nullptr);
    EXPECT_EQ(buffer.bytes[0], 'x');
    EXPECT_EQ(buffer.size, 1u);
    EXPECT_EQ(buffer.capacity, 16u);
    ReleaseStartupBuffer(&buffer);
}

TEST_F(OutOfMemory, ReserveThatIsRefusedLeavesTheBufferAsItWas) {
    StartupBuffer buffer{};
    ASSERT_TRUE(ReserveStartupBuffer(&buffer, 100));
    unsigned char* const before = buffer.bytes;
    Refuse(200);
    EXPECT_FALSE(ReserveStartupBuffer(&buffer, 200));
    EXPECT_EQ(buffer.bytes, before);
    EXPECT_EQ(buffer.capacity, 100u);
    EXPECT_TRUE(ReserveStartupBuffer(&buffer, 199));
    EXPECT_EQ(gRefused, 1u);
    ReleaseStartupBuffer(&buffer);
}

TEST_F(OutOfMemory, CleaningFailsWhenItsFirstBufferIsRefused) {
    const std::string text = "@ECHO OFF\r\nREM ** Quorvane\r\nPATH C:\\DOS\r\n";
    Refuse(1);
    StartupBuffer out{};
    EXPECT_FALSE(CleanStartupText(Data(text), text.size(), &out, nullptr, nullptr));
    EXPECT_GE(gRefused, 1u);
    EXPECT_EQ(gGranted, 0u);
    ReleaseStartupBuffer(&out);
}

TEST_F(OutOfMemory, CleaningFailsWhenItsBufferCannotGrow) {
    const std::string text = GrowingText();
    // Room for the first estimate, but not for the half as much again that
    // the CR LF ends need.
    Refuse(text.size() + text.size() / 8);
    StartupBuffer out{};
    EXPECT_FALSE(CleanStartupText(Data(text), text.size(), &out, nullptr, nullptr));
    EXPECT_GE(gGranted, 1u) << "the first buffer should have been granted";
    EXPECT_GE(gRefused, 1u);
    ReleaseStartupBuffer(&out);
}

TEST_F(OutOfMemory, CleaningInPartsFailsWhenALaterPartCannotGrowTheBuffer) {
    const std::string text = GrowingText();
    StartupCleaner cleaner{nullptr, nullptr, 0, false};
    StartupBuffer out{};
    std::size_t used = 0;
    const std::size_t half = text.size() / 2;
    ASSERT_TRUE(CleanStartupPart(&cleaner, Data(text), half, false, &out, &used));
    Refuse(out.capacity + 1);
    const std::string rest = text.substr(used);
    EXPECT_FALSE(CleanStartupPart(&cleaner, Data(rest), rest.size(), true, &out, &used));
    EXPECT_GE(gRefused, 1u);
    ReleaseStartupBuffer(&out);
}

TEST_F(OutOfMemory, CleaningGrowsByWhatItNeedsWhenMoreIsRefused) {
    // Growing by half again is refused, growing by what is needed is not:
    // the cleaning still succeeds, with the same text.
    const std::string text = GrowingText();
    StartupBuffer whole{};
    ASSERT_TRUE(CleanStartupText(Data(text), text.size(), &whole, nullptr, nullptr));
    const std::string expected(reinterpret_cast<const char*>(whole.bytes), whole.size);
    ReleaseStartupBuffer(&whole);

    Refuse(expected.size() + 1024);
    StartupBuffer out{};
    ASSERT_TRUE(CleanStartupText(Data(text), text.size(), &out, nullptr, nullptr));
    EXPECT_GE(gRefused, 1u) << "no request was refused: the test does not reach the fallback";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.bytes), out.size), expected);
    ReleaseStartupBuffer(&out);
}

// Where the cleaned text first outgrows the buffer it started with: the
// cleaning then asks for more, and when that is refused it must fail, never
// go on without the text it could not keep. Short LF lines grow by half when
// written with CR LF; the CR LF lines after them are kept as they stand, and
// copied only when a dropped line or the end of the text comes.
TEST_F(OutOfMemory, CleaningFailsWhereverItsBufferMustGrowFirst) {
    std::string growing;
    for (int i = 0; i < 1000; ++i) growing += "a\n";
    std::string kept;
    for (int i = 0; kept.size() < 5000; ++i) kept += "SET KEPT=" + std::to_string(10000 + i) + "\r\n";
    struct Case {
        const char* label;
        std::string text;
    };
    const Case cases[] = {
        {"on a line that gains its CR", growing + growing + growing + growing + growing + growing},
        {"on the kept lines before a dropped one", growing + kept + "REM ** Quorvane\r\nECHO after\r\n"},
        {"on the kept lines at the end", growing + kept},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        StartupBuffer whole{};
        ASSERT_TRUE(CleanStartupText(Data(c.text), c.text.size(), &whole, nullptr, nullptr));
        const std::size_t first = gFirstGranted;
        ASSERT_GT(whole.capacity, first) << "the text never outgrows the first buffer: nothing is staged";
        ReleaseStartupBuffer(&whole);

        // The first buffer as before, and no more.
        Refuse(first + 1);
        StartupBuffer out{};
        EXPECT_FALSE(CleanStartupText(Data(c.text), c.text.size(), &out, nullptr, nullptr));
        EXPECT_EQ(gGranted, 1u);
        EXPECT_GE(gRefused, 1u);
        ReleaseStartupBuffer(&out);
        Refuse(SIZE_MAX);
    }
}

}  // namespace
