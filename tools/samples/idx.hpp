// IDX/WAD sets built in code: one index with the member tables of eight data
// files, data files for single slices of it, and a reader for a rebuilt pair.
#pragma once

#include "samples.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace quarry::samples {

struct IdxSlice {
    const char *dataFile; // STEM.WAD0, MAIN.WAD0, …
    uint32_t start, count;
};

// The eight slices in index order, each of `count` 16-byte entries from `start`.
const std::vector<IdxSlice> &idx_slices();
const IdxSlice &idx_slice(const std::string &dataFile);

// A full-size index of 169,700 bytes: every entry empty (position word 0,
// size 0), its fourth byte and bytes 8 to 15 filled with a pattern.
Bytes make_idx();

// Writes one 16-byte entry's position word (24 bits) and size, keeping its other bytes.
void set_idx_entry(Bytes &index, std::size_t position, uint32_t word, uint32_t size);

// A data file holding `members` from offset 0, each from a 2048-byte boundary
// on; the first entries of its slice in `index` are set to point at them.
Bytes make_wad(Bytes &index, const std::string &dataFile, const std::vector<Bytes> &members);

// The first `count` members of a data file as its slice of `index` gives them.
std::vector<Bytes> parse_wad(const Bytes &index, const std::string &dataFile, const Bytes &wad, std::size_t count);

} // namespace quarry::samples
