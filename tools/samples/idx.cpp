#include "idx.hpp"

#include <stdexcept>

namespace quarry::samples {

const std::vector<IdxSlice> &idx_slices()
{
    static const std::vector<IdxSlice> slices = {
        {"STEM.WAD0", 308, 2},      {"MAIN.WAD0", 340, 5666},   {"MAIN.WAD1", 90996, 2651},
        {"MAIN.WAD2", 133412, 1202}, {"MAIN.WAD3", 152644, 183}, {"PAKS.WAD0", 155572, 252},
        {"PAKS.WAD1", 159604, 491}, {"PAKS.WAD2", 167460, 140},
    };
    return slices;
}

const IdxSlice &idx_slice(const std::string &dataFile)
{
    for (const IdxSlice &s : idx_slices())
        if (dataFile == s.dataFile)
            return s;
    throw std::invalid_argument("no slice for " + dataFile);
}

Bytes make_idx()
{
    Bytes index(169700, 0);
    for (std::size_t at = 308; at + 16 <= index.size(); at += 16) {
        index[at + 3] = static_cast<unsigned char>(0xA0 + (at / 16) % 16);
        for (std::size_t k = 8; k < 16; ++k)
            index[at + k] = static_cast<unsigned char>(at * 7 + k);
    }
    return index;
}

void set_idx_entry(Bytes &index, std::size_t position, uint32_t word, uint32_t size)
{
    index.at(position) = static_cast<unsigned char>(word);
    index.at(position + 1) = static_cast<unsigned char>(word >> 8);
    index.at(position + 2) = static_cast<unsigned char>(word >> 16);
    put_le32_at(index, position + 4, size);
}

Bytes make_wad(Bytes &index, const std::string &dataFile, const std::vector<Bytes> &members)
{
    const IdxSlice &slice = idx_slice(dataFile);
    Bytes wad;
    for (std::size_t i = 0; i < members.size(); ++i) {
        wad.resize((wad.size() + 2047) / 2048 * 2048, 0);
        set_idx_entry(index, slice.start + 16 * i, static_cast<uint32_t>(wad.size() / 2048 * 2),
                      static_cast<uint32_t>(members[i].size()));
        wad.insert(wad.end(), members[i].begin(), members[i].end());
    }
    return wad;
}

std::vector<Bytes> parse_wad(const Bytes &index, const std::string &dataFile, const Bytes &wad, std::size_t count)
{
    const IdxSlice &slice = idx_slice(dataFile);
    std::vector<Bytes> members;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = slice.start + 16 * i;
        const uint32_t word = index.at(at) | (index.at(at + 1) << 8) | (index.at(at + 2) << 16);
        const uint64_t offset = uint64_t(word / 2) * 2048, size = le32_at(index, at + 4);
        if (offset + size > wad.size())
            throw std::out_of_range("a member outside " + dataFile);
        members.emplace_back(wad.begin() + static_cast<std::ptrdiff_t>(offset),
                             wad.begin() + static_cast<std::ptrdiff_t>(offset + size));
    }
    return members;
}

} // namespace quarry::samples
