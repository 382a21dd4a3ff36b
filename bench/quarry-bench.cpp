// quarry-bench: how close unpack and repack come to plain copies of the same
// bytes. Two cases, each timed in one run against its yardstick:
//
//   pak  a PAK archive of about 1 GiB with about 20,000 members of mixed
//        sizes: unpack (Extract LBA + Extract File) and repack (Rebuild File +
//        Rebuild LBA) through the host core and the PAK plug-in, against a
//        plain copy (read the archive and write the members as files, then
//        read the members and write one file);
//   iso  a PS2 CD image made by genisoimage from a tree of as many files:
//        unpack + repack through the disc-image plug-in, against
//        `bsdtar -xf` of the same image.
//
//   quarry-bench [--case pak|iso|all] [--folder DIR] [--members N]
//                [--megabytes M] [--plugins DIR]
#include "operations.hpp"
#include "plugin_manager.hpp"

#include "quarry/frame/le.hpp"
#include "quarry/platform.h"
#include "samples/iso.hpp"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Planned {
    std::string name;
    uint64_t size;
};

std::vector<Planned> plan_members(std::size_t count, uint64_t totalBytes)
{
    std::mt19937 random(1971);
    std::vector<Planned> members;
    std::vector<double> weights;
    double sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Mostly small files, some medium, a few large: a game archive's mix.
        double w;
        switch (random() % 10) {
        case 0: w = 40 + random() % 200; break;       // large
        case 1: case 2: w = 2 + random() % 20; break; // medium
        default: w = 0.01 + (random() % 100) / 100.0; // small
        }
        weights.push_back(w);
        sum += w;
    }
    for (std::size_t i = 0; i < count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "DIR%02zu\\FILE%05zu.BIN", i % 37, i);
        members.push_back({name, static_cast<uint64_t>(weights[i] / sum * static_cast<double>(totalBytes))});
    }
    return members;
}

uint64_t round_up(uint64_t v, uint64_t unit) { return (v + unit - 1) / unit * unit; }

// Writes a PSP PAK archive with the planned members, streaming their bytes.
void write_pak(const fs::path &path, const std::vector<Planned> &members)
{
    const uint64_t pool = 140 + 16 * members.size();
    std::vector<unsigned char> head(pool, 0);
    quarry::put_le32(&head[4], static_cast<uint32_t>(members.size()));
    std::vector<uint32_t> nameOffsets;
    for (const Planned &m : members) {
        nameOffsets.push_back(static_cast<uint32_t>(head.size() - pool));
        head.insert(head.end(), m.name.begin(), m.name.end());
        head.push_back(0);
    }
    head.resize(round_up(head.size(), 2048), 0);
    uint64_t offset = head.size();
    for (std::size_t i = 0; i < members.size(); ++i) {
        quarry::put_le32(&head[140 + 16 * i], static_cast<uint32_t>(offset));
        quarry::put_le32(&head[144 + 16 * i], static_cast<uint32_t>(members[i].size));
        quarry::put_le32(&head[152 + 16 * i], nameOffsets[i]);
        offset = round_up(offset + members[i].size, 2048);
    }
    std::FILE *out = std::fopen(path.string().c_str(), "wb");
    if (!out)
        throw std::runtime_error("cannot create " + path.string());
    std::fwrite(head.data(), 1, head.size(), out);
    std::vector<unsigned char> block(1 << 20);
    std::mt19937 random(7);
    for (auto &b : block)
        b = static_cast<unsigned char>(random());
    for (const Planned &m : members) {
        uint64_t left = round_up(m.size, 2048);
        while (left) {
            std::size_t chunk = static_cast<std::size_t>(std::min<uint64_t>(left, block.size()));
            std::fwrite(block.data(), 1, chunk, out);
            left -= chunk;
        }
    }
    std::fclose(out);
}

std::string disk_name(std::string name)
{
    for (char &c : name)
        if (c == '\\')
            c = '/';
    return name;
}

// The plain copy: the same bytes read and written with the same buffer size,
// without any of the tool's work.
double plain_copy(const fs::path &archive, const std::vector<Planned> &members, const fs::path &folder)
{
    fs::remove_all(folder);
    auto start = Clock::now();
    std::vector<char> buffer(1 << 20);
    {
        std::FILE *in = std::fopen(archive.string().c_str(), "rb");
        // The members begin after the table and the name pool.
        uint64_t poolBytes = 0;
        for (const Planned &m : members)
            poolBytes += m.name.size() + 1;
        uint64_t offset = round_up(140 + 16 * members.size() + poolBytes, 2048);
        std::string lastFolder;
        for (const Planned &m : members) {
            fs::path out = folder / disk_name(m.name);
            if (out.parent_path().string() != lastFolder) {
                fs::create_directories(out.parent_path());
                lastFolder = out.parent_path().string();
            }
            std::FILE *o = std::fopen(out.string().c_str(), "wb");
            qz_file_seek(in, offset);
            for (uint64_t left = m.size; left;) {
                std::size_t chunk = static_cast<std::size_t>(std::min<uint64_t>(left, buffer.size()));
                if (std::fread(buffer.data(), 1, chunk, in) != chunk)
                    throw std::runtime_error("short read");
                std::fwrite(buffer.data(), 1, chunk, o);
                left -= chunk;
            }
            std::fclose(o);
            offset = round_up(offset + m.size, 2048);
        }
        std::fclose(in);
    }
    {
        std::FILE *o = std::fopen((folder / "ALL.BIN").string().c_str(), "wb");
        for (const Planned &m : members) {
            std::FILE *in = std::fopen((folder / disk_name(m.name)).string().c_str(), "rb");
            std::size_t got;
            while ((got = std::fread(buffer.data(), 1, buffer.size(), in)) > 0)
                std::fwrite(buffer.data(), 1, got, o);
            std::fclose(in);
        }
        std::fclose(o);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Timings {
    double yardstick = 1e9, unpack = 1e9, repack = 1e9;
};

void print(const char *title, const char *yardstick, const Timings &t)
{
    std::printf("%s\n", title);
    std::printf("  %-44s %7.2f s\n", yardstick, t.yardstick);
    std::printf("  %-44s %7.2f s\n", "unpack:", t.unpack);
    std::printf("  %-44s %7.2f s\n", "repack:", t.repack);
    std::printf("  %-44s %7.2f s\n", "unpack + repack:", t.unpack + t.repack);
    std::printf("  %-44s %7.2f\n", "ratio (unpack + repack) / yardstick:", (t.unpack + t.repack) / t.yardstick);
}

// Unpack and repack of `archive` with `plugin`, twice, taking turns with the
// yardstick; the better run of each counts. Every timed phase starts with
// nothing left to write back from the one before.
template <typename Yardstick>
Timings measure(const fs::path &archive, const std::string &plugin, const std::string &pluginFolder,
                Yardstick yardstick)
{
    quarry::PluginManager plugins(pluginFolder);
    quarry::OperationObserver quiet;
    quarry::HostState state;
    state.archiveFolder = archive.parent_path().string() + "/";
    state.archiveName = archive.filename().string();
    state.plugin = plugin;
    state.openMode = 1;
    quarry::OperationContext context{state, plugins, quiet};
    Timings t;
    for (int round = 0; round < 2; ++round) {
        qz_sync_all_files();
        t.yardstick = std::min(t.yardstick, yardstick());
        qz_sync_all_files();
        auto start = Clock::now();
        if (!quarry::extract_lba(context).ok() || !quarry::extract_files(context).ok())
            throw std::runtime_error("unpack failed");
        t.unpack = std::min(t.unpack, seconds_since(start));
        qz_sync_all_files();
        start = Clock::now();
        if (!quarry::rebuild_files(context).ok() || !quarry::rebuild_lba(context).ok())
            throw std::runtime_error("repack failed");
        t.repack = std::min(t.repack, seconds_since(start));
        fs::remove_all(archive.parent_path() / ("@" + state.archiveName));
        fs::remove(archive.parent_path() / ("NEW-" + state.archiveName));
    }
    return t;
}

void pak_case(const fs::path &folder, std::size_t count, uint64_t megabytes, const std::string &pluginFolder)
{
    auto members = plan_members(count, megabytes << 20);
    const fs::path archive = folder / "BENCH.PAK";
    write_pak(archive, members);
    std::printf("archive: %s, %.0f MiB, %zu members\n", archive.string().c_str(),
                static_cast<double>(fs::file_size(archive)) / (1 << 20), members.size());
    Timings t = measure(archive, "pack06.qzv", pluginFolder, [&] {
        double s = plain_copy(archive, members, folder / "plain");
        fs::remove_all(folder / "plain");
        return s;
    });
    print("PAK archive", "plain copy (members out, then one file back):", t);
}

void iso_case(const fs::path &folder, std::size_t count, uint64_t megabytes, const std::string &pluginFolder)
{
    auto members = plan_members(count, megabytes << 20);
    const fs::path tree = folder / "tree";
    std::vector<char> block(1 << 20);
    std::mt19937 random(11);
    for (auto &b : block)
        b = static_cast<char>(random());
    for (std::size_t i = 0; i < members.size(); ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "D%02zu/S%zu/F%07zu.BIN", i % 37, i % 5, i);
        fs::path path = tree / name;
        fs::create_directories(path.parent_path());
        std::FILE *out = std::fopen(path.string().c_str(), "wb");
        for (uint64_t left = members[i].size; left;) {
            std::size_t chunk = static_cast<std::size_t>(std::min<uint64_t>(left, block.size()));
            std::fwrite(block.data(), 1, chunk, out);
            left -= chunk;
        }
        std::fclose(out);
    }
    const fs::path image = folder / "BENCH.ISO";
    quarry::samples::run_genisoimage(tree, image);
    fs::remove_all(tree);
    {
        std::fstream patch(image, std::ios::in | std::ios::out | std::ios::binary);
        patch.seekp(0x8400);
        patch.write("CD-XA001", 8);
    }
    std::printf("image: %s, %.0f MiB, %zu files\n", image.string().c_str(),
                static_cast<double>(fs::file_size(image)) / (1 << 20), members.size());
    Timings t = measure(image, "pack01.qzv", pluginFolder, [&] {
        fs::create_directories(folder / "bsdtar");
        auto start = Clock::now();
        const std::string command = "bsdtar -xf " + quarry::samples::shell_quote(image.string()) + " -C " +
                                    quarry::samples::shell_quote((folder / "bsdtar").string());
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("bsdtar failed");
        double s = seconds_since(start);
        fs::remove_all(folder / "bsdtar");
        return s;
    });
    print("disc image", "bsdtar -xf of the same image:", t);
}

} // namespace

int main(int argc, char **argv)
{
    fs::path folder = fs::temp_directory_path() / "quarry-bench";
    std::size_t count = 20000;
    uint64_t megabytes = 1024;
    std::string which = "all";
    std::string pluginFolder = quarry::default_plugin_folder();
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--folder")
            folder = argv[i + 1];
        else if (a == "--members")
            count = std::stoul(argv[i + 1]);
        else if (a == "--megabytes")
            megabytes = std::stoull(argv[i + 1]);
        else if (a == "--plugins")
            pluginFolder = argv[i + 1];
        else if (a == "--case")
            which = argv[i + 1];
    }
    try {
        for (const char *name : {"pak", "iso"}) {
            if (which != "all" && which != name)
                continue;
            fs::remove_all(folder);
            fs::create_directories(folder);
            if (std::string(name) == "pak")
                pak_case(folder, count, megabytes, pluginFolder);
            else
                iso_case(folder, count, megabytes, pluginFolder);
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "quarry-bench: %s\n", e.what());
        return 1;
    }
    fs::remove_all(folder);
    return 0;
}
