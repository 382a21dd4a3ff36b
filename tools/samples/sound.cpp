/*
 * Builds and reads PS2 VAG sound banks and RWS streams. Both builders size the header table first
 * and pad it to 2048 to find where the data begins. They then fill each entry while appending and
 * padding its member, and write last the header words that depend on the final length. The readers
 * check a signature, cut the members out with slice and name them from their index.
 */
#include "sound.hpp"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace quarry::samples {

namespace {

// Copies without growing, so callers size their buffers before using it.
void put_bytes(Bytes &bytes, std::size_t offset, const Bytes &what)
{
    std::copy(what.begin(), what.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

std::string numbered(const char *format, const std::string &prefix, std::size_t i)
{
    char name[64];
    std::snprintf(name, sizeof name, format, prefix.c_str(), static_cast<unsigned>(i));
    return name;
}

} // namespace

Bytes make_vag_bank(const std::vector<Member> &members)
{
    const std::size_t count = members.size();
    Bytes bank(264 + 40 * count, 0);
    std::copy_n("STREAMS", 7, bank.begin() + 32);
    put_le32_at(bank, 64, static_cast<uint32_t>(count));
    // The data starts at 2048 while 264 + 40 × count fits, which holds up to 44 members; 45
    // members need 2064 bytes and move the start to 4096.
    pad_to_sector(bank);
    const std::size_t dataStart = bank.size();
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = 264 + 40 * i;
        put_le32_at(bank, entry, static_cast<uint32_t>(members[i].data.size()));
        put_bytes(bank, entry + 4, pattern_bytes(16, static_cast<uint32_t>(100 + i)));
        put_le32_at(bank, entry + 20, static_cast<uint32_t>(bank.size()));
        put_bytes(bank, entry + 24, pattern_bytes(16, static_cast<uint32_t>(200 + i)));
        bank.insert(bank.end(), members[i].data.begin(), members[i].data.end());
        pad_to_sector(bank);
    }
    // Both words are written after the loop because the length covers every padded member: two
    // 100-byte members give 2048 and 4096.
    put_le32_at(bank, 24, static_cast<uint32_t>(dataStart));
    put_le32_at(bank, 28, static_cast<uint32_t>(bank.size() - dataStart));
    return bank;
}

VagBank parse_vag_bank(const Bytes &bank)
{
    // Checks the seven letters of STREAMS, not their NUL.
    if (bank.size() < 264 || !std::equal(bank.begin() + 32, bank.begin() + 39, "STREAMS"))
        throw std::invalid_argument("not a VAG sound bank");
    VagBank parsed;
    parsed.dataStart = le32_at(bank, 24);
    parsed.dataLength = le32_at(bank, 28);
    const std::size_t count = le32_at(bank, 64);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = 264 + 40 * i;
        // Offsets in a bank are absolute, unlike those in an RWS stream.
        parsed.members.push_back({numbered("%sfile%04u.WAV", "", i), slice(bank, le32_at(bank, entry + 20), le32_at(bank, entry), "a member")});
    }
    return parsed;
}

Bytes make_rws(const std::string &streamName, const std::vector<Member> &members)
{
    // The name and its NUL must fit in bytes 104 to 127, before the first entry at 128.
    if (streamName.size() > 23)
        throw std::invalid_argument("an RWS stream name here holds at most 23 bytes");
    const std::size_t count = members.size();
    // The header is at least 2048 bytes, so up to 60 members start the data at 2048; 61 members
    // need 2080 bytes and start it at 4096.
    Bytes rws(std::max<std::size_t>(128 + 32 * count, 2048), 0);
    const Bytes id = {0x0D, 0x08, 0, 0};
    put_bytes(rws, 0, id);
    put_le32_at(rws, 56, static_cast<uint32_t>(count));
    std::copy(streamName.begin(), streamName.end(), rws.begin() + 104);
    pad_to_sector(rws);
    const std::size_t dataStart = rws.size();
    put_le32_at(rws, 80, static_cast<uint32_t>(dataStart));
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = 128 + 32 * i;
        put_bytes(rws, entry, pattern_bytes(16, static_cast<uint32_t>(300 + i)));
        put_le32_at(rws, entry + 16, static_cast<uint32_t>(members[i].data.size()));
        put_le32_at(rws, entry + 20, static_cast<uint32_t>(rws.size() - dataStart));
        put_bytes(rws, entry + 24, pattern_bytes(8, static_cast<uint32_t>(400 + i)));
        rws.insert(rws.end(), members[i].data.begin(), members[i].data.end());
        pad_to_sector(rws);
    }
    // Written after the loop, once the padded length is known.
    put_le32_at(rws, 4, static_cast<uint32_t>(rws.size() - 12));
    // Up to 59 members end the table by 2016, which leaves the word at 2040 free.
    if (128 + 32 * count <= 2040) // a long table covers the word
        put_le32_at(rws, 2040, static_cast<uint32_t>(rws.size() - 2048));
    return rws;
}

Rws parse_rws(const Bytes &rws)
{
    if (rws.size() < 2048 || le32_at(rws, 0) != 0x80D)
        throw std::invalid_argument("not an RWS stream");
    Rws parsed;
    parsed.chunkSize = le32_at(rws, 4);
    parsed.dataChunkSize = le32_at(rws, 2040);
    parsed.dataStart = le32_at(rws, 80);
    auto name = rws.begin() + 104;
    // The name runs from 104 to the first NUL.
    parsed.streamName.assign(name, std::find(name, rws.end(), 0));
    const std::size_t count = le32_at(rws, 56);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = 128 + 32 * i;
        parsed.members.push_back({numbered("%s_%04u.vag", parsed.streamName, i),
                                  slice(rws, std::size_t{parsed.dataStart} + le32_at(rws, entry + 20), le32_at(rws, entry + 16), "a member")});
    }
    return parsed;
}

} // namespace quarry::samples
