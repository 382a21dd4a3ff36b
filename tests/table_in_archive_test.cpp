// The plug-ins whose table lies inside the big file, each taken through the
// whole workflow: quarry-cli unpack, a member grown by several kilobytes and
// another shrunk, quarry-cli repack, and the rebuilt archive read back both by
// the test's own reader and by the plug-in's own Extract LBA. The plug-ins
// differ only in the data of their case.
#include "quarry/frame/worklist.hpp"
#include "samples/arc.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

using namespace quarry;
using quarry::samples::Bytes;
using quarry::samples::Member;

namespace {

struct RoundTrip {
    const char *plugin;
    std::string archiveName;
    std::vector<Member> members;                     // as stored in the archive
    std::function<Bytes(const std::vector<Member> &)> make;
    std::function<std::vector<Member>(const Bytes &)> read;
    std::vector<std::string> listed;                 // the member file names Extract LBA gives
    std::size_t grown, shrunk;                       // which members the user edits
};

std::vector<RoundTrip> cases()
{
    const std::vector<Member> movies = {{"intro movie", samples::pattern_bytes(3000, 1)},
                                        {"credits", samples::pattern_bytes(5000, 2)},
                                        {"", {}},
                                        {"ending", samples::pattern_bytes(700, 3)}};
    return {
        {"pack08", "MOVIES.ARC", movies, samples::make_movie_arc, samples::parse_movie_arc,
         {"intro_movie.xmv", "credits.xmv", ".xmv", "ending.xmv"}, 0, 1},
    };
}

std::vector<ListLine> list_lines(const std::string &text)
{
    std::vector<ListLine> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        ListLine parsed;
        EXPECT_EQ(parse_list_line(line, 3, parsed), LineParse::Ok) << line;
        lines.push_back(parsed);
    }
    return lines;
}

} // namespace

TEST(TableInArchive, UnpackEditRepackAndReadTheRebuiltArchiveBack)
{
    for (const RoundTrip &c : cases()) {
        SCOPED_TRACE(c.plugin);
        test::ScratchDir dir;
        samples::write_file(dir / c.archiveName, c.make(c.members));
        const std::string big = test::quote((dir / c.archiveName).string());
        const std::string plugin = std::string(" --plugin ") + c.plugin + " --big " + big;
        test::CliRun unpack = test::run_cli(dir, "unpack" + plugin);
        ASSERT_EQ(unpack.status, 0) << unpack.err;
        const std::filesystem::path folder = dir / ("@" + c.archiveName);
        for (std::size_t i = 0; i < c.members.size(); ++i)
            EXPECT_EQ(samples::read_file(folder / c.listed[i]), c.members[i].data) << c.listed[i];

        std::vector<Member> edited = c.members;
        edited[c.grown].data = samples::pattern_bytes(edited[c.grown].data.size() + 7000, 9);
        edited[c.shrunk].data.resize(edited[c.shrunk].data.size() / 3);
        samples::write_file(folder / c.listed[c.grown], edited[c.grown].data);
        samples::write_file(folder / c.listed[c.shrunk], edited[c.shrunk].data);
        test::CliRun repack = test::run_cli(dir, "repack" + plugin);
        ASSERT_EQ(repack.status, 0) << repack.err;

        const Bytes rebuilt = samples::read_file(dir / ("NEW-" + c.archiveName));
        const std::vector<Member> read = c.read(rebuilt);
        ASSERT_EQ(read.size(), edited.size());
        for (std::size_t i = 0; i < edited.size(); ++i) {
            EXPECT_EQ(read[i].name, edited[i].name) << i;
            EXPECT_EQ(read[i].data, edited[i].data) << i;
        }

        // The plug-in's own Extract LBA finds every edited member in the rebuilt archive.
        test::call_lba(c.plugin, "EXTRACTLBA", dir.folder(), "NEW-" + c.archiveName);
        const std::vector<ListLine> lines = list_lines(test::read_text(dir / ("NEW-" + c.archiveName + "-LBA.TXT")));
        ASSERT_EQ(lines.size(), edited.size());
        for (std::size_t i = 0; i < edited.size(); ++i) {
            EXPECT_EQ(lines[i].name, c.listed[i]);
            ASSERT_LE(uint64_t(lines[i].offset) + lines[i].size, rebuilt.size()) << i;
            EXPECT_EQ(Bytes(rebuilt.begin() + lines[i].offset, rebuilt.begin() + lines[i].offset + lines[i].size),
                      edited[i].data)
                << i;
        }
    }
}
