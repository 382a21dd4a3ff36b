// PS2 archives stored as two files, built in code: a big file that holds the
// members (each from a 2048-byte boundary on, no header) and a table file that
// lists them; and readers that take a rebuilt pair apart again.
#pragma once

#include "samples.hpp"

#include <cstdint>
#include <vector>

namespace quarry::samples {

// HED/WAD: entries of member offset, member size and NUL-terminated name
// (stored as given; names after the first begin with "\" and a letter), each
// followed by `filler` zero bytes, then FF FF FF FF.
FilePair make_hed_wad(const std::vector<Member> &members, std::size_t filler = 0);
// Reads a HED/WAD pair written with `filler` bytes after every name.
std::vector<Member> parse_hed_wad(const FilePair &pair, std::size_t filler = 0);

// DIR/WAD: the entry count, 12 further header bytes, then 12-byte entries of
// member offset, member size and a word of its own; no names (the members'
// names are ignored).
FilePair make_dir_wad(const std::vector<Member> &members);
std::vector<Member> parse_dir_wad(const FilePair &pair); // named file0000.dat, …

// HED/DAT: 44-byte entries of member offset, member size, the name in 32
// NUL-filled bytes and a use word (`useWords[i]`, 1 when missing); the first
// name is "dmap" for a valid table.
FilePair make_hed_dat(const std::vector<Member> &members, const std::vector<uint32_t> &useWords = {});
// The members of the entries in use, with their stored names.
std::vector<Member> parse_hed_dat(const FilePair &pair);

} // namespace quarry::samples
