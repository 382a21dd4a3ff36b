/*
 * Tests qz_copy_range and qz_copy_file, running each test twice through the boolean parameter:
 * once with kernel copying allowed and once with only the buffered path. Range copies are checked
 * for several things: they must land after output still sitting in the destination stream's
 * buffer, leave the source stream reading where it stood, and report QZ_COPY_SHORT after writing
 * whatever the source holds. Other tests check that a progress callback returning 0 cancels, that
 * failed or cancelled whole-file copies leave no destination, and that holes in a sparse source
 * come back as zeros.
 */
#include "quarry/platform.h"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using quarry::test::read_text;
using quarry::test::ScratchDir;
using quarry::test::write_text;

namespace {

// Bytes that differ at every position, so a copy from the wrong offset shows.
std::string pattern(std::size_t length)
{
    // x is a 32-bit unsigned value that wraps on each multiply-add, and each byte is the low 8
    // bits of x shifted right by 16.
    std::string bytes(length, '\0');
    uint32_t x = 12345;
    for (auto &c : bytes) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return bytes;
}

// Runs each test once with the kernel copy and once with the buffer alone.
class CopyRange : public testing::TestWithParam<bool> {
protected:
    // TearDown sets the flag back to 1, so kernel copying is allowed again after each test
    // whatever the parameter was.
    void SetUp() override { qz_copy_allow_kernel(GetParam()); }
    void TearDown() override { qz_copy_allow_kernel(1); }
    ScratchDir dir;
};

// Returning 0 from the progress callback is what the tests expect to yield QZ_COPY_CANCELLED.
int cancel_at_once(void *, uint64_t) { return 0; }

} // namespace

TEST_P(CopyRange, CopiesEachRangeAfterWhatTheDestinationAlreadyHolds)
{
    constexpr std::size_t kMiB = 1 << 20;
    // The size is not a multiple of kMiB, so a whole-file copy ends with a partial chunk.
    const std::string source = pattern(2 * kMiB + 777);
    write_text(dir / "in", source);
    // Worked example: {kMiB - 1, kMiB + 3} covers bytes 1048575 up to 2097153 inclusive, which
    // lies inside the 2097929-byte source.
    struct Case {
        uint64_t offset, length;
    } cases[] = {
        {0, source.size()},          // the whole file
        {0, 0},                      // nothing
        {5, 11},                     // a few bytes from inside
        {kMiB - 1, kMiB + 3},        // across the buffer's size
        {source.size() - 9, 9},      // up to the end
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length));
        // Opening with "wb" truncates the previous case's output, so each case starts from an
        // empty file.
        FILE *in = std::fopen((dir / "in").string().c_str(), "rb");
        FILE *out = std::fopen((dir / "out").string().c_str(), "wb");
        ASSERT_TRUE(in && out);
        // A read of the source and buffered, unflushed output before the copy.
        char first[3];
        ASSERT_EQ(std::fread(first, 1, 3, in), 3u);
        // "head" is still unflushed in out's buffer, and the expected output puts it before the
        // copied bytes.
        std::fputs("head", out);
        EXPECT_EQ(qz_copy_range(in, c.offset, out, c.length, nullptr, nullptr), QZ_COPY_OK);
        std::fputs("tail", out);
        // The source reads on where it stood.
        char next[2];
        ASSERT_EQ(std::fread(next, 1, 2, in), 2u);
        EXPECT_EQ(std::string(next, 2), source.substr(3, 2));
        std::fclose(in);
        // fclose flushes "tail", so its result is checked.
        ASSERT_EQ(std::fclose(out), 0);
        // For {5, 11} the file holds 4 + 11 + 4 = 19 bytes.
        EXPECT_EQ(read_text(dir / "out"), "head" + source.substr(c.offset, c.length) + "tail");
    }
}

TEST_P(CopyRange, ASourceThatEndsEarlyIsReportedAfterCopyingWhatItHas)
{
    write_text(dir / "in", "0123456789");
    FILE *in = std::fopen((dir / "in").string().c_str(), "rb");
    FILE *out = std::fopen((dir / "out").string().c_str(), "wb");
    ASSERT_TRUE(in && out);
    // From offset 6 of a 10-byte file only "6789" exists, so those 4 bytes are written and 96 are
    // missing.
    EXPECT_EQ(qz_copy_range(in, 6, out, 100, nullptr, nullptr), QZ_COPY_SHORT);
    std::fputs("!", out);
    // An offset past the end writes nothing and is still reported as short, leaving "6789!".
    EXPECT_EQ(qz_copy_range(in, 20, out, 1, nullptr, nullptr), QZ_COPY_SHORT);
    std::fclose(in);
    std::fclose(out);
    EXPECT_EQ(read_text(dir / "out"), "6789!");
}

TEST_P(CopyRange, AProgressCallbackCanCancel)
{
    // The callback returns 0 at its first call, so both modes must report cancellation; the output
    // is not checked.
    write_text(dir / "in", pattern(20 << 20));
    FILE *in = std::fopen((dir / "in").string().c_str(), "rb");
    FILE *out = std::fopen((dir / "out").string().c_str(), "wb");
    ASSERT_TRUE(in && out);
    EXPECT_EQ(qz_copy_range(in, 0, out, 20 << 20, cancel_at_once, nullptr), QZ_COPY_CANCELLED);
    std::fclose(in);
    std::fclose(out);
}

TEST_P(CopyRange, WholeFilesCopyAndAFailedCopyLeavesNoDestination)
{
    const std::string source = pattern(3 << 20);
    write_text(dir / "in", source);
    EXPECT_EQ(qz_copy_file((dir / "in").string().c_str(), (dir / "out").string().c_str(), nullptr, nullptr), QZ_COPY_OK);
    EXPECT_EQ(read_text(dir / "out"), source);
    write_text(dir / "empty", "");
    // Copying an empty source over the existing "out" leaves it empty, not holding the earlier 3
    // MiB.
    EXPECT_EQ(qz_copy_file((dir / "empty").string().c_str(), (dir / "out").string().c_str(), nullptr, nullptr), QZ_COPY_OK);
    EXPECT_EQ(read_text(dir / "out"), "");

    // A missing source must not create the destination.
    EXPECT_EQ(qz_copy_file((dir / "missing").string().c_str(), (dir / "new").string().c_str(), nullptr, nullptr), QZ_COPY_OPEN_ERROR);
    EXPECT_FALSE(std::filesystem::exists(dir / "new"));
    // A destination in a folder that does not exist fails at open too.
    EXPECT_EQ(qz_copy_file((dir / "in").string().c_str(), (dir / "no" / "such" / "folder").string().c_str(), nullptr, nullptr),
              QZ_COPY_OPEN_ERROR);
    if (GetParam())
        return; // a file system with reflinks copies at once, with no step to cancel
    write_text(dir / "big", pattern(4 << 20));
    EXPECT_EQ(qz_copy_file((dir / "big").string().c_str(), (dir / "cut").string().c_str(), cancel_at_once, nullptr),
              QZ_COPY_CANCELLED);
    // The partly written destination of a cancelled copy is removed.
    EXPECT_FALSE(std::filesystem::exists(dir / "cut"));
}

// A parameter of true names the instance "Kernel" and allows the kernel copy.
INSTANTIATE_TEST_SUITE_P(KernelAndBuffer, CopyRange, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &info) { return info.param ? "Kernel" : "Buffer"; });

// A sparse source: holes before, between and after two runs of data.
TEST_P(CopyRange, HolesOfASparseSourceReadBackAsZerosWhereverTheCopyGoes)
{
    constexpr uint64_t kMiB = 1 << 20;
    const std::string data = pattern(70000);
    {
        // Seeking past the end before each write leaves unwritten gaps at 0, and between the runs,
        // and resize_file adds a trailing gap up to 12 MiB.
        FILE *in = std::fopen((dir / "in").string().c_str(), "wb");
        ASSERT_TRUE(in);
        for (uint64_t at : {3 * kMiB, 9 * kMiB}) {
            ASSERT_EQ(std::fseek(in, static_cast<long>(at), SEEK_SET), 0);
            std::fwrite(data.data(), 1, data.size(), in);
        }
        std::fclose(in);
        std::filesystem::resize_file(dir / "in", 12 * kMiB);
    }
    // These are 12 MiB of zeros with the 70000 pattern bytes at 3 MiB and at 9 MiB.
    std::string expected(12 * kMiB, '\0');
    expected.replace(3 * kMiB, data.size(), data);
    expected.replace(9 * kMiB, data.size(), data);
    struct Case {
        const char *what;
        uint64_t offset, length;
    } cases[] = {{"the whole file", 0, 12 * kMiB},
                 {"from inside the first run to inside the last hole", 3 * kMiB + 5, 8 * kMiB},
                 {"holes only", 4 * kMiB, 4 * kMiB}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string want = expected.substr(c.offset, c.length);
        // Into a new file, after a few bytes...
        FILE *in = std::fopen((dir / "in").string().c_str(), "rb");
        FILE *out = std::fopen((dir / "out").string().c_str(), "wb");
        ASSERT_TRUE(in && out);
        std::fputs("head", out);
        EXPECT_EQ(qz_copy_range(in, c.offset, out, c.length, nullptr, nullptr), QZ_COPY_OK);
        std::fclose(out);
        EXPECT_TRUE(read_text(dir / "out") == "head" + want);
        // ...and over the bytes of a file that has them already.
        write_text(dir / "old", std::string(c.length + 8, 'x'));
        // "rb+" keeps the existing bytes, unlike "wb".
        out = std::fopen((dir / "old").string().c_str(), "rb+");
        ASSERT_TRUE(out);
        std::fputs("head", out);
        // The same source stream is reused; the copy is addressed by offset, not by where the
        // stream stands.
        EXPECT_EQ(qz_copy_range(in, c.offset, out, c.length, nullptr, nullptr), QZ_COPY_OK);
        std::fclose(out);
        std::fclose(in);
        EXPECT_TRUE(read_text(dir / "old") == "head" + want + "xxxx");
    }
    // A range past the end of a sparse source is short by what it lacks.
    FILE *in = std::fopen((dir / "in").string().c_str(), "rb");
    FILE *out = std::fopen((dir / "out").string().c_str(), "wb");
    // 11 MiB + 2 MiB asks for 1 MiB beyond the 12 MiB source, so 1 MiB is written and the result
    // is short.
    EXPECT_EQ(qz_copy_range(in, 11 * kMiB, out, 2 * kMiB, nullptr, nullptr), QZ_COPY_SHORT);
    std::fclose(in);
    std::fclose(out);
    EXPECT_EQ(std::filesystem::file_size(dir / "out"), kMiB);
}
