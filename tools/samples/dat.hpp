// PSP DAT archives with a trailing file table (F1), built in code, and a
// reader that takes a rebuilt archive apart again.
//
// The header holds the table's offset F and size Z; the table holds the
// entry count N, 16-byte entries (offset, size, size, unused), the name record
// count K at 8 + 16N, K 8-byte name records from 20 + 16N and the name pool
// from 16 + 16N + 8K (its first 4 bytes are the last record's second half).
// A name record (link, unused, name offset, unused) names file n when
// (link + n) mod 65536 is 0 and a folder otherwise.
#pragma once

#include "samples.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace quarry::samples {

struct DatNameRecord {
    uint16_t link;
    std::string name;
};

// The record that names file `n`, and a folder record.
DatNameRecord dat_file_record(std::size_t n, std::string name);
DatNameRecord dat_folder_record(std::string name);

// The records for members named "FOLDER/name" or "name" (the latter only
// before the first folder): a folder record wherever the folder changes.
std::vector<DatNameRecord> dat_name_records(const std::vector<Member> &members);

// The header, the members from 2048 on, each padded to 2048, and the table
// after them.
Bytes make_psp_dat(const std::vector<Bytes> &members, const std::vector<DatNameRecord> &records);
Bytes make_psp_dat(const std::vector<Member> &members);

struct PspDat {
    std::vector<Member> members; // named "FOLDER/name" or "name"
    uint32_t tableOffset = 0, tableSize = 0;
};
// Reads every entry, its two size words (which must agree) and its name.
PspDat parse_psp_dat(const Bytes &archive);

} // namespace quarry::samples
