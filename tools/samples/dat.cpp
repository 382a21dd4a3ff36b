/*
 * Builds PSP DAT archives in memory and reads them back. dat_name_records turns member names into
 * name records, with a folder record before each run of files in one folder. make_psp_dat writes
 * the members first, then a table of entries, records and a name pool, and fills in the header
 * once the table's position is known. parse_psp_dat walks the records in step with the entries:
 * records that do not name the current file set the folder for the files after them. The records
 * given to the writer must therefore be in file order, with each folder before its files.
 */
#include "dat.hpp"

#include <stdexcept>

namespace quarry::samples {

namespace {

constexpr uint16_t kFolderLink = 0x8000; // names file n only for n = 0x8000

void put_le16_at(Bytes &bytes, std::size_t offset, uint16_t value)
{
    bytes.at(offset) = static_cast<unsigned char>(value);
    bytes.at(offset + 1) = static_cast<unsigned char>(value >> 8);
}

uint16_t le16_at(const Bytes &bytes, std::size_t offset)
{
    return static_cast<uint16_t>(bytes.at(offset) | (bytes.at(offset + 1) << 8));
}

} // namespace

DatNameRecord dat_file_record(std::size_t n, std::string name)
{
    // Chosen so that (link + n) mod 65536 is 0. For example, n = 3 gives 65533, and n = 0 gives
    // 65536, which wraps to 0 in 16 bits.
    return {static_cast<uint16_t>(0x10000 - n % 0x10000), std::move(name)};
}

DatNameRecord dat_folder_record(std::string name) { return {kFolderLink, std::move(name)}; }

std::vector<DatNameRecord> dat_name_records(const std::vector<Member> &members)
{
    std::vector<DatNameRecord> records;
    std::string folder;
    for (std::size_t n = 0; n < members.size(); ++n) {
        const std::string &name = members[n].name;
        const std::size_t slash = name.find('/');
        // Only the first slash splits a name, so "a/b/c" becomes folder "a" with name "b/c". A
        // file in the same folder as the one before gets no new folder record.
        if (slash != std::string::npos && name.substr(0, slash) != folder) {
            folder = name.substr(0, slash);
            records.push_back(dat_folder_record(folder));
        } else if (slash == std::string::npos && !folder.empty()) {
            // The reader keeps the last folder for every later file, so a bare name after a folder
            // would be read back inside that folder; such names are refused here.
            throw std::invalid_argument("a DAT name without a folder after a folder: " + name);
        }
        records.push_back(dat_file_record(n, slash == std::string::npos ? name : name.substr(slash + 1)));
    }
    return records;
}

Bytes make_psp_dat(const std::vector<Bytes> &members, const std::vector<DatNameRecord> &records)
{
    Bytes archive(8, 0);
    // Members start at 2048. The 8-byte header receives the table's offset and size only at the
    // end.
    pad_to_sector(archive);
    std::vector<uint32_t> offsets;
    for (const Bytes &m : members) {
        offsets.push_back(static_cast<uint32_t>(archive.size()));
        archive.insert(archive.end(), m.begin(), m.end());
        pad_to_sector(archive);
    }
    const std::size_t n = members.size(), k = records.size();
    Bytes table;
    // A word the reader does not check.
    put_le32_at(table, 0, 0x12345678);
    put_le32_at(table, 4, static_cast<uint32_t>(n));
    for (std::size_t i = 0; i < n; ++i) {
        put_le32_at(table, 8 + 16 * i, offsets[i]);
        put_le32_at(table, 12 + 16 * i, static_cast<uint32_t>(members[i].size()));
        // Both size words get the same value; the reader refuses any entry where they differ.
        put_le32_at(table, 16 + 16 * i, static_cast<uint32_t>(members[i].size()));
        put_le32_at(table, 20 + 16 * i, 0xEEEEEEEE);
    }
    put_le32_at(table, 8 + 16 * n, static_cast<uint32_t>(k));
    // Zero-filled up to the end of the last record; the names are appended after it.
    table.resize(20 + 16 * n + 8 * k, 0);
    // The pool begins 4 bytes before the records end; names start after those.
    const std::size_t pool = 16 + 16 * n + 8 * k;
    for (std::size_t j = 0; j < k; ++j) {
        const std::size_t at = 20 + 16 * n + 8 * j;
        put_le16_at(table, at, records[j].link);
        put_le16_at(table, at + 2, 0x4444);
        // Name offsets count from the pool start, which lies 4 bytes before the first name. With
        // one file and two records, the records span 36 to 52, the pool starts at 48, and the
        // first name gets offset 4.
        put_le16_at(table, at + 4, static_cast<uint16_t>(table.size() - pool));
        table.insert(table.end(), records[j].name.begin(), records[j].name.end());
        table.push_back(0);
    }
    // Written last, once the members' padded end is known, since that end is the table offset.
    put_le32_at(archive, 0, static_cast<uint32_t>(archive.size()));
    put_le32_at(archive, 4, static_cast<uint32_t>(table.size()));
    archive.insert(archive.end(), table.begin(), table.end());
    return archive;
}

Bytes make_psp_dat(const std::vector<Member> &members)
{
    std::vector<Bytes> data;
    for (const Member &m : members)
        data.push_back(m.data);
    return make_psp_dat(data, dat_name_records(members));
}

PspDat parse_psp_dat(const Bytes &archive)
{
    PspDat dat;
    dat.tableOffset = le32_at(archive, 0);
    dat.tableSize = le32_at(archive, 4);
    const Bytes table = slice(archive, dat.tableOffset, dat.tableSize, "the file table");
    // The record count's position depends on N, so N is read first.
    const std::size_t n = le32_at(table, 4), k = le32_at(table, 8 + 16 * n);
    const std::size_t pool = 16 + 16 * n + 8 * k;
    std::size_t next = 0;
    std::string folder;
    for (std::size_t i = 0; i < n; ++i) {
        const uint32_t offset = le32_at(table, 8 + 16 * i), size = le32_at(table, 16 + 16 * i);
        if (le32_at(table, 12 + 16 * i) != size)
            throw std::runtime_error("DAT entry " + std::to_string(i) + " has two different sizes");
        Member m;
        // Consumes records until one names file i. Each record passed over becomes the folder for
        // this file and later ones, and running out of records is an error.
        for (;;) {
            if (next == k)
                throw std::runtime_error("DAT name records used up");
            const std::size_t at = 20 + 16 * n + 8 * next++;
            std::string name;
            for (std::size_t c = pool + le16_at(table, at + 4); table.at(c); ++c)
                name += static_cast<char>(table[c]);
            if ((le16_at(table, at) + i) % 0x10000 == 0) {
                // Files before any folder record keep their bare name.
                m.name = folder.empty() ? name : folder + "/" + name;
                break;
            }
            folder = name;
        }
        m.data = slice(archive, offset, size, "a member");
        dat.members.push_back(std::move(m));
    }
    return dat;
}

} // namespace quarry::samples
