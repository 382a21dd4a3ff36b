// Rebuild LBA of the plug-ins whose table lies inside the big file: the words
// each relink line writes, the header words written after the table, and not
// one byte more. The plug-ins differ only in the data of their case.
#include "quarry/frame/worklist.hpp"
#include "samples/ps2pak.hpp"
#include "samples/sound.hpp"
#include "quarry/platform.h"
#include "test_support.hpp"

#include <gtest/gtest.h>

using namespace quarry;
using quarry::samples::Bytes;
using quarry::samples::Member;
using quarry::test::Word;

namespace {

// Three members at 0x800, 0x1000 and 0x1800 in every archive below.
std::vector<Member> three_members()
{
    return {{"", samples::pattern_bytes(40, 1)}, {"", samples::pattern_bytes(2000, 2)}, {"", samples::pattern_bytes(5, 3)}};
}

// The first member grew to 5000 bytes and the second shrank to one; the
// first now starts at the data base, the others moved on.
std::string relink_lines(uint32_t p0, uint32_t p1, uint32_t p2)
{
    return format_list_line(0x800, 0x1388, p0, "A") + format_list_line(0x2000, 1, p1, "B") +
           format_list_line(0x2800, 5, p2, "C");
}

} // namespace

TEST(RebuildInArchive, EachLineWritesItsWordsAndTheHeaderWordsFollowWhateverTheList)
{
    const Bytes pak = samples::make_ps2_pak(three_members());
    const Bytes rws = samples::make_rws("MUSIC", three_members());
    const Bytes bank = samples::make_vag_bank(three_members());
    struct Case {
        const char *what;
        const char *plugin;
        const char *name;
        const Bytes &archive;
        std::size_t rebuiltSize;
        std::string relink;
        std::vector<Word> words;
    } cases[] = {
        // Offset from the data base 0x800, then size, at 784 + 16 * i.
        {"PS2 PAK", "pack07", "VOICM1.PAK", pak, 0x2000, relink_lines(784, 800, 816),
         {{784, 0}, {788, 0x1388}, {800, 0x1800}, {804, 1}, {816, 0x2000}, {820, 5}}},
        // Size, then offset from the data start 0x800, at 144 + 32 * i; the
        // chunk sizes of a 0x20000-byte stream are 0x1FFF4 and 0x1F800.
        {"RWS", "pack11", "MUSIC.RWS", rws, 0x20000, relink_lines(144, 176, 208),
         {{144, 0x1388}, {148, 0}, {176, 1}, {180, 0x1800}, {208, 5}, {212, 0x2000}, {4, 0x1FFF4}, {2040, 0x1F800}}},
        {"RWS, an empty relink list", "pack11", "MUSIC.RWS", rws, 0x20000, "", {{4, 0x1FFF4}, {2040, 0x1F800}}},
        {"RWS, a short line ends the list", "pack11", "MUSIC.RWS", rws, 0x20000,
         format_list_line(0x800, 0x1388, 144, "A") + "1234567\r\n" + relink_lines(144, 176, 208),
         {{144, 0x1388}, {148, 0}, {4, 0x1FFF4}, {2040, 0x1F800}}},
        // Size at 264 + 40 * i and offset 20 bytes further, the 16 bytes between
        // untouched; a bank of 1,050,624 bytes gets 0x800 and 0x100000.
        {"VAG bank", "pack17", "SFX.VAG", bank, 1050624, relink_lines(264, 304, 344),
         {{264, 0x1388}, {284, 0x800}, {304, 1}, {324, 0x2000}, {344, 5}, {364, 0x2800}, {24, 0x800}, {28, 0x100000}}},
        {"VAG bank, an empty relink list", "pack17", "SFX.VAG", bank, 1050624, "", {{24, 0x800}, {28, 0x100000}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        test::expect_rebuild_writes(test::ArchiveFixture(c.plugin, c.name, c.archive), c.rebuiltSize, c.relink, c.words);
    }
}

TEST(RebuildInArchiveDeathTest, AnOffsetBelowTheDataBaseIsRefusedBeforeAnythingIsWritten)
{
    // The stored offset would wrap around to near 4 GiB.
    struct Case {
        const char *plugin;
        const char *name;
        Bytes archive;
        uint32_t first, second; // the table positions of the first two entries
    } cases[] = {
        {"pack07", "VOICD1.PAK", samples::make_ps2_pak(three_members()), 784, 800},
        {"pack11", "MUSIC.RWS", samples::make_rws("MUSIC", three_members()), 144, 176},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.plugin);
        test::ArchiveFixture f(c.plugin, c.name, c.archive);
        f.extract();
        samples::write_file(f.rebuilt(), f.archive);
        test::write_text(f.relinkList(),
                         format_list_line(0x800, 0x10, c.first, "A") + format_list_line(0x7FF, 0x10, c.second, "B"));
        EXPECT_EXIT(f.rebuild(), testing::ExitedWithCode(QZ_STOP_EXIT_STATUS),
                    std::string("Code 409 - bad relink line 2 in .*") + c.name +
                        "-relink-LBA.TXT: offset 0x000007FF lies below the data base 0x00000800 of .*NEW-" + c.name);
        EXPECT_EQ(samples::read_file(f.rebuilt()), f.archive);
    }
}
