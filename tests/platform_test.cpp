/*
 * Tests the platform layer. CString must share one buffer between copies and hand text across
 * module allocation through Detach and Adopt. The message-box and pump handlers, the
 * stop-with-code sequence (box, cleanups, then exit or an installed handler), library-loading
 * errors and file write times are also covered. Handlers are process-wide, so each test that
 * installs one resets it to null before it ends, while the g_ globals record what the handlers
 * saw.
 */
#include "quarry/cstring.hpp"
#include "quarry/platform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

using quarry::CString;

TEST(CountedString, CopiesShareOneBufferUntilChanged)
{
    CString a = CString::Format("Code %d - Error Opening %s", 101, "/x/A.PAK");
    EXPECT_EQ(a, "Code 101 - Error Opening /x/A.PAK");
    // The copy shares a's buffer, so the count is 2; appending to b gives b its own buffer and a's
    // count drops back to 1.
    CString b = a;
    EXPECT_EQ(a.RefCount(), 2);
    b += "!";
    EXPECT_EQ(a, "Code 101 - Error Opening /x/A.PAK");
    EXPECT_EQ(b, "Code 101 - Error Opening /x/A.PAK!");
    EXPECT_EQ(a.RefCount(), 1);
}

TEST(CountedString, CrossesTheModuleBoundaryAsPlatformAllocatedText)
{
    CString original("PSP Pursuit Force 4 *.PAK");
    // Detach hands over a raw buffer that Adopt takes back, and Adopt(nullptr) yields an empty
    // string.
    char *raw = original.Detach();
    CString back = CString::Adopt(raw); // frees raw
    EXPECT_EQ(back, original);
    EXPECT_EQ(CString::Adopt(nullptr), "");
    EXPECT_EQ(CString("data.bin").MakeUpper(), "DATA.BIN");
}

namespace {
std::string g_lastBox;
int g_lastIcon = 0;
void record_box(void *, const char *text, int icon)
{
    g_lastBox = text;
    g_lastIcon = icon;
}
int g_pumps = 0;
int count_pump(void *)
{
    ++g_pumps;
    return 1;
}
void say_cleanup(void *) { std::fprintf(stderr, "cleanup ran\n"); }
} // namespace

TEST(MessageBox, GoesToTheInstalledHandler)
{
    // The handler is cleared right after, so later tests fall back to the default box.
    qz_set_message_box_handler(record_box, nullptr);
    qz_message_box("Rebuilding FILES done", QZ_ICON_INFORMATION);
    qz_set_message_box_handler(nullptr, nullptr);
    EXPECT_EQ(g_lastBox, "Rebuilding FILES done");
    EXPECT_EQ(g_lastIcon, QZ_ICON_INFORMATION);
}

TEST(MessagePump, TightLoopsReachTheHandlerOnlyEveryFewMilliseconds)
{
    g_pumps = 0;
    qz_set_pump_handler(count_pump, nullptr);
    // Every call returns 1, whether or not the handler ran, while the handler itself runs between
    // 1 and 999 times over the 100000 calls.
    for (int i = 0; i < 100000; ++i)
        EXPECT_EQ(qz_pump_messages(), 1);
    qz_set_pump_handler(nullptr, nullptr);
    EXPECT_GE(g_pumps, 1);
    EXPECT_LT(g_pumps, 1000);
}

TEST(StopWithCodeDeathTest, ShowsTheTextRunsCleanupsAndExitsNonZero)
{
    // The block runs in a child process, and its stderr must contain the stop text followed by the
    // cleanup's line, with QZ_STOP_EXIT_STATUS as the exit status.
    EXPECT_EXIT(
        {
            qz_push_stop_cleanup(say_cleanup, nullptr);
            qz_stop_with_code("Code 101 - Error Opening /nowhere/A.PAK");
        },
        testing::ExitedWithCode(QZ_STOP_EXIT_STATUS), "Code 101 - Error Opening /nowhere/A.PAK\ncleanup ran");
}

namespace {
struct StopCaught {
    std::string text;
};
// Throwing lets control leave qz_stop_with_code without the process exiting.
[[noreturn]] void throw_stop(void *, const char *text) { throw StopCaught{text}; }
int g_cleanups = 0;
void count_cleanup(void *) { ++g_cleanups; }
} // namespace

TEST(StopWithCode, AnInstalledStopHandlerTakesOverAfterTheBoxAndTheCleanups)
{
    if (!QUARRY_STOP_HANDLER_MAY_THROW)
        GTEST_SKIP() << "a handler's exception cannot cross the platform DLL in 32-bit Windows programs";
    qz_set_message_box_handler(record_box, nullptr);
    qz_set_stop_handler(throw_stop, nullptr);
    g_cleanups = 0;
    qz_push_stop_cleanup(count_cleanup, nullptr);
    std::string caught;
    try {
        qz_stop_with_code("Code 109 - damaged table in A.PAK: x");
    } catch (const StopCaught &stop) {
        caught = stop.text;
    }
    qz_set_stop_handler(nullptr, nullptr);
    qz_set_message_box_handler(nullptr, nullptr);
    EXPECT_EQ(caught, "Code 109 - damaged table in A.PAK: x");
    // The box is shown before the handler takes over, so it recorded the same text.
    EXPECT_EQ(g_lastBox, caught);
    EXPECT_EQ(g_cleanups, 1);
    qz_run_stop_cleanups(); // the clean-up ran once and was forgotten
    EXPECT_EQ(g_cleanups, 1);
}

TEST(LibraryLoading, ReportsAMissingLibraryAndSymbol)
{
    // A missing library gives null with a nonzero last error, and a symbol lookup on a null handle
    // also gives null.
    EXPECT_EQ(qz_library_load("/nonexistent/pack99.qzv"), nullptr);
    EXPECT_NE(qz_library_last_error(), 0);
    EXPECT_EQ(qz_library_symbol(nullptr, "EXTRACTLBA"), nullptr);
}

TEST(FileTimes, TwoWritesAFewMillisecondsApartGetDifferentTimes)
{
    // Same-size edits soon after an unpack are told apart by their times alone.
    const std::string path = (std::filesystem::path(::testing::TempDir()) / "quarry-file-time.bin").string();
    auto write = [&](char byte) {
        std::FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputc(byte, f);
        std::fclose(f);
    };
    write('a');
    const int64_t first = qz_file_written_ns(path.c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    write('b');
    const int64_t second = qz_file_written_ns(path.c_str());
    std::filesystem::remove(path);
    EXPECT_NE(first, INT64_MIN);
    EXPECT_GT(second, first);
    EXPECT_EQ(qz_file_written_ns(path.c_str()), INT64_MIN);
}
