// Small archives built in code, from the format descriptions: the bundled
// sample, the test fixtures and the benchmark's generated archives.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

namespace quarry::samples {

using Bytes = std::vector<unsigned char>;

struct Member {
    std::string name;
    Bytes data;
};

// The two files of a format with a separate table file.
struct FilePair {
    Bytes big, table;
};

// Deterministic bytes that differ from member to member.
Bytes pattern_bytes(std::size_t length, uint32_t seed);

// Members M1.BIN, M2.BIN, ... of the given sizes, each of its own pattern.
std::vector<Member> numbered_members(std::initializer_list<std::size_t> sizes);

void write_file(const std::filesystem::path &path, const Bytes &bytes);
Bytes read_file(const std::filesystem::path &path);

// `text` quoted for the POSIX shell.
std::string shell_quote(const std::string &text);

void put_le32_at(Bytes &bytes, std::size_t offset, uint32_t value);
// Zeros up to the next multiple of 2048 bytes.
void pad_to_sector(Bytes &bytes);
// `size` bytes from `offset`; throws naming `what` when they pass the end.
Bytes slice(const Bytes &archive, std::size_t offset, std::size_t size, const char *what);
uint32_t le32_at(const Bytes &bytes, std::size_t offset);

// Appends `data` to `big`, then zeros up to a multiple of `unit`; returns the
// offset at which `data` begins.
uint32_t append_padded(Bytes &big, const Bytes &data, std::size_t unit);
// The NUL-terminated string at `offset` (to the end when there is no NUL).
std::string c_string_at(const Bytes &bytes, std::size_t offset);

// A PSP PAK archive: entry count at 4, entries of 16 bytes from 140, the name
// pool after them, members from the next 2048 boundary on, each padded to 2048.
Bytes make_pak(const std::vector<Member> &members);

// Reads a PSP PAK archive back (offset, size, name of every entry).
std::vector<Member> parse_pak(const Bytes &archive);

// The sample of the README's main job: a PAK archive with a few members.
std::vector<Member> sample_pak_members();

} // namespace quarry::samples
