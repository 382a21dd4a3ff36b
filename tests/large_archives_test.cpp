// Archives between 2 and 4 GiB, one of each family, through the host and the
// real plug-ins. The archives and the grown member files are sparse: only a
// few KiB of them are real data, so the tests stay quick.
#include "host_fixture.hpp"
#include "test_support.hpp"

#include "quarry/frame/le.hpp"
#include "quarry/frame/worklist.hpp"
#include "samples/iso.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace fs = std::filesystem;
using namespace quarry;
using test::HostFixture;

namespace {

struct Placed {
    std::string name;
    uint64_t offset;
    samples::Bytes data;
};

// Writes `bytes` at `offset` of `path`, which must exist.
void write_at(const fs::path &path, uint64_t offset, const samples::Bytes &bytes)
{
    std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

samples::Bytes read_at(const fs::path &path, uint64_t offset, std::size_t length)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    samples::Bytes bytes(length);
    in.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(length));
    return in ? bytes : samples::Bytes{};
}

// A sparse file of `size` bytes holding `head` at its start and each
// member's data at its offset.
void write_sparse(const fs::path &path, const samples::Bytes &head, const std::vector<Placed> &members, uint64_t size)
{
    samples::write_file(path, head);
    fs::resize_file(path, size);
    for (const Placed &m : members)
        write_at(path, m.offset, m.data);
}

// PSP PAK: the table and the name pool at the head of the big file.
void write_pak(const fs::path &folder, const std::vector<Placed> &members, uint64_t size)
{
    samples::Bytes head(140 + 16 * members.size());
    put_le32(&head[4], static_cast<uint32_t>(members.size()));
    const std::size_t pool = head.size();
    for (std::size_t i = 0; i < members.size(); ++i) {
        put_le32(&head[140 + 16 * i], static_cast<uint32_t>(members[i].offset));
        put_le32(&head[144 + 16 * i], static_cast<uint32_t>(members[i].data.size()));
        put_le32(&head[152 + 16 * i], static_cast<uint32_t>(head.size() - pool));
        head.insert(head.end(), members[i].name.begin(), members[i].name.end());
        head.push_back(0);
    }
    write_sparse(folder / "BIG.PAK", head, members, size);
}

// PS2 HED/WAD: offset, size and name of each member in the table file.
void write_hed_wad(const fs::path &folder, const std::vector<Placed> &members, uint64_t size)
{
    samples::Bytes table;
    for (const Placed &m : members) {
        unsigned char words[8];
        put_le32(words, static_cast<uint32_t>(m.offset));
        put_le32(words + 4, static_cast<uint32_t>(m.data.size()));
        table.insert(table.end(), words, words + 8);
        table.push_back('\\');
        table.insert(table.end(), m.name.begin(), m.name.end());
        table.push_back(0);
    }
    table.insert(table.end(), 4, 0xFF);
    samples::write_file(folder / "BIG.HED", table);
    write_sparse(folder / "BIG.WAD", {}, members, size);
}

struct Family {
    const char *label;
    const char *plugin, *big, *table;
    std::function<void(const fs::path &, const std::vector<Placed> &, uint64_t)> write;
};

void PrintTo(const Family &family, std::ostream *out) { *out << family.label; }

void use_table(HostFixture &f, const std::string &table)
{
    f.state.tableFolder = f.dir.folder();
    f.state.tableName = table;
    f.state.openMode = 2;
}

std::string last_message(const HostFixture &f) { return f.observer.messages.empty() ? "" : f.observer.messages.back(); }

// The member file named `name` below the member folder.
fs::path member_file(const HostFixture &f, const std::string &name)
{
    for (const auto &entry : fs::recursive_directory_iterator(f.file("@" + f.state.archiveName)))
        if (entry.path().filename() == name)
            return entry.path();
    ADD_FAILURE() << "no member file " << name;
    return {};
}

class LargeArchives : public testing::TestWithParam<Family> {};

} // namespace

// Members at 2 KiB, at 2.25 GiB and ending just short of 4 GiB come out; the
// members grown (sparse) so that the rebuilt archive puts them at the same
// offsets go back and the plug-in reads them there; grown past what 32 bits
// reach, the rebuild is refused with nothing written.
TEST_P(LargeArchives, MembersUpToFourGiBComeOutGoBackAndNothingPastIt)
{
    const Family &family = GetParam();
    const uint64_t end = 0xFFFFF000u;
    const std::vector<Placed> members = {{"ONE.BIN", 0x800, samples::pattern_bytes(16, 1)},
                                         {"TWO.BIN", 0x90000000u, samples::pattern_bytes(16, 2)},
                                         {"END.BIN", end - 0x1000, samples::pattern_bytes(0x1000, 3)}};
    HostFixture f(family.plugin, family.big, QUARRY_TEST_PLUGIN_DIR);
    if (family.table)
        use_table(f, family.table);
    family.write(f.dir.path(), members, end);

    ASSERT_TRUE(extract_lba(f.context).ok()) << last_message(f);
    ASSERT_TRUE(extract_files(f.context).ok()) << last_message(f);
    for (const Placed &m : members)
        EXPECT_EQ(samples::read_file(member_file(f, m.name)), m.data) << m.name;

    // ONE.BIN grown to end where TWO.BIN lies, TWO.BIN one byte longer than
    // room is left for END.BIN below 4 GiB.
    fs::resize_file(member_file(f, "ONE.BIN"), members[1].offset - members[0].offset);
    fs::resize_file(member_file(f, "TWO.BIN"), 0x70000000u);
    const OperationResult refused = rebuild_files(f.context);
    EXPECT_EQ(refused.status, OperationResult::Status::Failed);
    EXPECT_NE(refused.message.find("END.BIN] would start at byte 4294967296"), std::string::npos)
        << refused.message;
    for (const fs::path &left : {f.file("NEW-" + f.state.archiveName), f.file("NEW-" + f.state.archiveName + ".quarry-tmp"),
                                 fs::path(f.state.relinkList())})
        EXPECT_FALSE(fs::exists(left)) << left;

    fs::resize_file(member_file(f, "TWO.BIN"), members[2].offset - members[1].offset);
    ASSERT_TRUE(rebuild_files(f.context).ok()) << last_message(f);
    ASSERT_TRUE(rebuild_lba(f.context).ok()) << last_message(f);

    // The rebuilt archive read back by the plug-in.
    const fs::path rebuilt = f.file("NEW-" + f.state.archiveName);
    EXPECT_EQ(fs::file_size(rebuilt), end);
    HostFixture again(family.plugin, "NEW-" + f.state.archiveName, QUARRY_TEST_PLUGIN_DIR);
    fs::rename(rebuilt, again.file(again.state.archiveName));
    if (family.table) {
        use_table(again, "NEW-" + f.state.tableName);
        fs::rename(f.file("NEW-" + f.state.tableName), again.file(again.state.tableName));
    }
    ASSERT_TRUE(extract_lba(again.context).ok()) << last_message(again);
    const std::vector<ListLine> lines = test::read_list(again.state.lbaList());
    ASSERT_EQ(lines.size(), members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
        const uint64_t size = i + 1 < members.size() ? members[i + 1].offset - members[i].offset : 0x1000;
        EXPECT_EQ(lines[i].offset, members[i].offset) << i;
        EXPECT_EQ(lines[i].size, size) << i;
        EXPECT_EQ(read_at(again.file(again.state.archiveName), members[i].offset, members[i].data.size()),
                  members[i].data)
            << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Families, LargeArchives,
                         testing::Values(Family{"TableInTheBigFile", "pack06.qzv", "BIG.PAK", nullptr, write_pak},
                                         Family{"SeparateTableFile", "pack13.qzv", "BIG.WAD", "BIG.HED",
                                                write_hed_wad}),
                         [](const testing::TestParamInfo<Family> &info) { return info.param.label; });

// A disc image in sector mode: files at 2.25 GiB and near 4 GiB come out and
// go back to the same sectors; a member file of 4 GiB, whose size no 32-bit
// field holds, is refused with nothing written.
TEST(LargeDiscImage, FilesUpToFourGiBComeOutGoBackAndAFourGiBFileIsRefused)
{
    const samples::Bytes two = samples::pattern_bytes(16, 2), last = samples::pattern_bytes(0x1000, 3);
    const samples::IsoImage iso = samples::build_iso({{"A.BIN", {}, 0x90000000u},
                                                      {"B.BIN", two},
                                                      {"C.BIN", {}, 0x6FFE0000u},
                                                      {"D.BIN", last}});
    ASSERT_EQ(iso.files.size(), 4u);
    ASSERT_GT(uint64_t(iso.files[3].sector) * 2048, 0xFFFE0000u);
    ASSERT_LT(iso.sectors * 2048, uint64_t(4) << 30);
    HostFixture f("pack01.qzv", "BIG.ISO", QUARRY_TEST_PLUGIN_DIR);
    iso.write(f.file("BIG.ISO"));

    ASSERT_TRUE(extract_lba(f.context).ok()) << last_message(f);
    const std::string list = test::read_text(f.state.lbaList());
    ASSERT_TRUE(extract_files(f.context).ok()) << last_message(f);
    EXPECT_EQ(samples::read_file(member_file(f, "B.BIN")), two);
    EXPECT_EQ(samples::read_file(member_file(f, "D.BIN")), last);
    EXPECT_EQ(fs::file_size(member_file(f, "C.BIN")), 0x6FFE0000u);

    const fs::path c = member_file(f, "C.BIN");
    fs::resize_file(c, uint64_t(4) << 30);
    const OperationResult refused = rebuild_files(f.context);
    EXPECT_EQ(refused.status, OperationResult::Status::Failed);
    EXPECT_NE(refused.message.find("Member [\\C.BIN] would start"), std::string::npos) << refused.message;
    EXPECT_FALSE(fs::exists(f.file("NEW-BIG.ISO")));
    EXPECT_FALSE(fs::exists(f.file("NEW-BIG.ISO.quarry-tmp")));

    fs::resize_file(c, 0x6FFE0000u);
    ASSERT_TRUE(rebuild_files(f.context).ok()) << last_message(f);
    ASSERT_TRUE(rebuild_lba(f.context).ok()) << last_message(f);
    HostFixture again("pack01.qzv", "NEW-BIG.ISO", QUARRY_TEST_PLUGIN_DIR);
    fs::rename(f.file("NEW-BIG.ISO"), again.file("NEW-BIG.ISO"));
    ASSERT_TRUE(extract_lba(again.context).ok()) << last_message(again);
    EXPECT_EQ(test::read_text(again.state.lbaList()), list);
    EXPECT_EQ(read_at(again.file("NEW-BIG.ISO"), uint64_t(iso.files[1].sector) * 2048, two.size()), two);
    EXPECT_EQ(read_at(again.file("NEW-BIG.ISO"), uint64_t(iso.files[3].sector) * 2048, last.size()), last);
}
