/*
 * Supplies the byte-level helpers the sample builders share, plus a PSP PAK writer and reader
 * built on them. Builders append by writing at the current size through put_le32_at, which grows
 * its buffer. Parsers read through le32_at and slice, which throw instead of reading past the end,
 * so an offset outside the data ends a read with an exception.
 */
#include "samples.hpp"

#include <fstream>
#include <stdexcept>

namespace quarry::samples {

std::vector<Member> numbered_members(std::initializer_list<std::size_t> sizes)
{
    std::vector<Member> list;
    uint32_t n = 0;
    for (std::size_t size : sizes) {
        ++n;
        // Seeds run 1, 2, 3, … in step with the names, so each member's bytes differ.
        list.push_back({"M" + std::to_string(n) + ".BIN", pattern_bytes(size, n)});
    }
    return list;
}

Bytes pattern_bytes(std::size_t length, uint32_t seed)
{
    Bytes bytes(length);
    // Mixes the seed into the starting state; each byte is then the low 8 bits after one xorshift
    // step, so equal seeds give equal bytes and a longer length only extends a shorter one.
    uint32_t x = seed * 2654435761u + 12345u;
    for (auto &b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<unsigned char>(x);
    }
    return bytes;
}

void write_file(const std::filesystem::path &path, const Bytes &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

Bytes read_file(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string shell_quote(const std::string &text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

void put_le32_at(Bytes &bytes, std::size_t offset, uint32_t value)
{
    // Grows with zero bytes when needed, so writing at bytes.size() appends; 0x11223344 is stored
    // as 44 33 22 11.
    if (bytes.size() < offset + 4)
        bytes.resize(offset + 4);
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<unsigned char>(value >> (8 * i));
}

void pad_to_sector(Bytes &bytes) { bytes.resize((bytes.size() + 2047) / 2048 * 2048, 0); }

Bytes slice(const Bytes &archive, std::size_t offset, std::size_t size, const char *what)
{
    // Compares size with what is left after offset instead of adding the two, so a huge size
    // cannot wrap round and pass the check.
    if (offset > archive.size() || size > archive.size() - offset)
        throw std::out_of_range(std::string(what) + " lies past the end of the archive");
    return Bytes(archive.begin() + static_cast<std::ptrdiff_t>(offset),
                 archive.begin() + static_cast<std::ptrdiff_t>(offset + size));
}

uint32_t le32_at(const Bytes &bytes, std::size_t offset)
{
    if (bytes.size() < offset + 4)
        throw std::out_of_range("le32_at past the end");
    return static_cast<uint32_t>(bytes[offset]) | (static_cast<uint32_t>(bytes[offset + 1]) << 8) |
           (static_cast<uint32_t>(bytes[offset + 2]) << 16) | (static_cast<uint32_t>(bytes[offset + 3]) << 24);
}

uint32_t append_padded(Bytes &big, const Bytes &data, std::size_t unit)
{
    const std::size_t offset = big.size();
    big.insert(big.end(), data.begin(), data.end());
    big.resize((big.size() + unit - 1) / unit * unit, 0);
    return static_cast<uint32_t>(offset);
}

std::string c_string_at(const Bytes &bytes, std::size_t offset)
{
    std::string text;
    for (std::size_t at = offset; at < bytes.size() && bytes[at]; ++at)
        text += static_cast<char>(bytes[at]);
    return text;
}

namespace {
std::size_t round_up(std::size_t value, std::size_t unit) { return (value + unit - 1) / unit * unit; }
} // namespace

Bytes make_pak(const std::vector<Member> &members)
{
    const std::size_t count = members.size();
    // The 16-byte entries start at 140, and the names are stored from pool on, with their offsets
    // counted from pool.
    const std::size_t pool = 140 + 16 * count;
    Bytes archive(pool, 0);
    archive[0] = 'P';
    archive[1] = 'A';
    archive[2] = 'K';
    put_le32_at(archive, 4, static_cast<uint32_t>(count));
    std::vector<std::size_t> nameOffsets;
    for (const Member &m : members) {
        nameOffsets.push_back(archive.size() - pool);
        archive.insert(archive.end(), m.name.begin(), m.name.end());
        archive.push_back(0);
    }
    // Members "a" and "bc" give a pool of 172 and names at 0 and 2, so the 177 bytes pad to 2048,
    // where the first member starts.
    archive.resize(round_up(archive.size(), 2048), 0);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = 140 + 16 * i;
        put_le32_at(archive, entry, static_cast<uint32_t>(archive.size()));
        put_le32_at(archive, entry + 4, static_cast<uint32_t>(members[i].data.size()));
        // This word cycles 0x11111111, 0x22222222, … 0xFFFFFFFF and back as i % 15 + 1 runs from 1
        // to 15; parse_pak never reads it.
        put_le32_at(archive, entry + 8, 0x11111111u * static_cast<uint32_t>(i % 15 + 1));
        put_le32_at(archive, entry + 12, static_cast<uint32_t>(nameOffsets[i]));
        archive.insert(archive.end(), members[i].data.begin(), members[i].data.end());
        archive.resize(round_up(archive.size(), 2048), 0);
    }
    return archive;
}

std::vector<Member> parse_pak(const Bytes &archive)
{
    std::vector<Member> members;
    const uint32_t count = le32_at(archive, 4);
    const std::size_t pool = 140 + 16 * static_cast<std::size_t>(count);
    for (uint32_t i = 0; i < count; ++i) {
        const std::size_t entry = 140 + 16 * static_cast<std::size_t>(i);
        const uint32_t offset = le32_at(archive, entry);
        const uint32_t size = le32_at(archive, entry + 4);
        std::size_t nameAt = pool + le32_at(archive, entry + 12);
        Member m;
        while (nameAt < archive.size() && archive[nameAt])
            m.name += static_cast<char>(archive[nameAt++]);
        // Summed in size_t so a 32-bit offset and size cannot wrap; the name read before this
        // stops at a NUL or at the archive's end.
        if (static_cast<std::size_t>(offset) + size > archive.size())
            throw std::out_of_range("PAK member past the end");
        m.data.assign(archive.begin() + offset, archive.begin() + offset + size);
        members.push_back(std::move(m));
    }
    return members;
}

std::vector<Member> sample_pak_members()
{
    auto text = [](const std::string &s) { return Bytes(s.begin(), s.end()); };
    // Covers a path with a slash, a name with a space, an empty member, a member spanning several
    // sectors and one of exactly 2048 bytes, which ends on a boundary and gets no padding.
    return {
        {"title.txt", text("Quarry sample archive\r\n")},
        {"script/intro.txt", text("Welcome to the sample. Edit me and repack.\r\n")},
        {"model data.bin", pattern_bytes(5000, 1)},
        {"empty.bin", {}},
        {"texture.tm2", pattern_bytes(2048, 2)},
    };
}

} // namespace quarry::samples
