/*
 * Reads the name a plug-in module records for itself straight from the file's bytes.
 * read_module_name opens a Reader, checks the first four bytes and hands the Reader to the ELF or
 * the PE parser. Both parsers follow header offsets through the Reader's bounds-checked reads, so
 * any offset past the end of the file gives no name. has_plugin_identity compares a prefix of that
 * name with the identity defined in the plug-in header.
 */
#include "module_name.hpp"

#include "quarry/plugin.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace quarry {

namespace {

// Longest name read, in bytes. A string with no terminator within this many bytes is treated as no
// name.
constexpr std::size_t kNameMax = 256;

class Reader {
public:
    // The size comes from one seek to the end. If ftell fails, the size stays zero and every later
    // read fails.
    explicit Reader(const std::string &path) : file_(std::fopen(path.c_str(), "rb"))
    {
        if (file_) {
            std::fseek(file_.get(), 0, SEEK_END);
            long end = std::ftell(file_.get());
            size_ = end < 0 ? 0 : static_cast<uint64_t>(end);
        }
    }
    bool ok() const { return file_ != nullptr; }
    uint64_t size() const { return size_; }
    bool read(uint64_t offset, void *buffer, std::size_t length)
    {
        // Compares the length with what remains after the offset, so offset + length is never
        // computed and cannot overflow.
        if (offset > size_ || length > size_ - offset)
            return false;
        return std::fseek(file_.get(), static_cast<long>(offset), SEEK_SET) == 0 &&
               std::fread(buffer, 1, length, file_.get()) == length;
    }
    // Assembles sizeof(T) bytes in either order. For the bytes 12 34, big-endian gives 0x1234 and
    // little-endian gives 0x3412.
    template <typename T> bool uint(uint64_t offset, bool bigEndian, T &out)
    {
        unsigned char b[sizeof(T)];
        if (!read(offset, b, sizeof b))
            return false;
        out = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            std::size_t shift = 8 * (bigEndian ? sizeof(T) - 1 - i : i);
            out |= static_cast<T>(static_cast<T>(b[i]) << shift);
        }
        return true;
    }
    std::optional<std::string> cstring(uint64_t offset)
    {
        std::string text;
        // Reads one byte at a time. Reaching the end of the file before a terminator gives
        // nothing, the same as hitting the length limit.
        for (std::size_t i = 0; i < kNameMax; ++i) {
            char c;
            if (!read(offset + i, &c, 1))
                return std::nullopt;
            if (c == '\0')
                return text;
            text += c;
        }
        return std::nullopt;
    }

private:
    struct Closer {
        void operator()(std::FILE *f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Closer> file_;
    uint64_t size_ = 0;
};

// ELF: the dynamic section (found through the section headers) names the
// soname as an offset into the string table its sh_link points at.
std::optional<std::string> elf_soname(Reader &r)
{
    unsigned char ident[16];
    if (!r.read(0, ident, sizeof ident))
        return std::nullopt;
    // ident[4] is the class (2 for 64-bit) and ident[5] the byte order (2 for big-endian). Any
    // other value is read as 32-bit or little-endian.
    const bool is64 = ident[4] == 2;
    const bool big = ident[5] == 2;
    uint64_t shoff = 0;
    uint16_t shentsize = 0, shnum = 0;
    if (is64) {
        // e_shoff, e_shentsize and e_shnum sit at different offsets in the 64-bit and 32-bit
        // headers.
        if (!r.uint<uint64_t>(0x28, big, shoff) || !r.uint<uint16_t>(0x3A, big, shentsize) ||
            !r.uint<uint16_t>(0x3C, big, shnum))
            return std::nullopt;
    } else {
        uint32_t off32;
        if (!r.uint<uint32_t>(0x20, big, off32) || !r.uint<uint16_t>(0x2E, big, shentsize) ||
            !r.uint<uint16_t>(0x30, big, shnum))
            return std::nullopt;
        shoff = off32;
    }
    // Each section header entry must be at least the standard 64 or 40 bytes, so the fixed field
    // offsets read below stay inside the entry.
    if (shentsize < (is64 ? 64u : 40u))
        return std::nullopt;
    auto section = [&](uint64_t index, uint32_t &type, uint64_t &offset, uint64_t &size, uint32_t &link) {
        // Reads sh_type, sh_offset, sh_size and sh_link. The 32-bit layout has narrower fields,
        // which are widened here.
        uint64_t at = shoff + index * shentsize;
        if (is64)
            return r.uint<uint32_t>(at + 4, big, type) && r.uint<uint64_t>(at + 0x18, big, offset) &&
                   r.uint<uint64_t>(at + 0x20, big, size) && r.uint<uint32_t>(at + 0x28, big, link);
        uint32_t o = 0, s = 0;
        bool ok = r.uint<uint32_t>(at + 4, big, type) && r.uint<uint32_t>(at + 0x10, big, o) &&
                  r.uint<uint32_t>(at + 0x14, big, s) && r.uint<uint32_t>(at + 0x18, big, link);
        offset = o;
        size = s;
        return ok;
    };
    for (uint64_t i = 0; i < shnum; ++i) {
        uint32_t type, link;
        uint64_t offset, size;
        if (!section(i, type, offset, size, link))
            return std::nullopt;
        if (type != 6) // SHT_DYNAMIC
            continue;
        uint32_t strType, strLink;
        uint64_t strOffset, strSize;
        // sh_link of the dynamic section is the index of its string table; only that table's
        // offset and size are used.
        if (link >= shnum || !section(link, strType, strOffset, strSize, strLink))
            return std::nullopt;
        const uint64_t entry = is64 ? 16 : 8;
        // Entries are 16 or 8 bytes. The scan stops at the end of the section or the end of the
        // file, whichever comes first.
        for (uint64_t at = offset; at + entry <= offset + size && at + entry <= r.size(); at += entry) {
            uint64_t tag, value;
            if (is64) {
                if (!r.uint<uint64_t>(at, big, tag) || !r.uint<uint64_t>(at + 8, big, value))
                    return std::nullopt;
            } else {
                uint32_t t, v;
                if (!r.uint<uint32_t>(at, big, t) || !r.uint<uint32_t>(at + 4, big, v))
                    return std::nullopt;
                tag = t;
                value = v;
            }
            if (tag == 0) // DT_NULL
                break;
            // The value is an offset into the string table and must fall inside it.
            if (tag == 14 && value < strSize) // DT_SONAME
                return r.cstring(strOffset + value);
        }
        // Only the first dynamic section is searched. Without a DT_SONAME there, the file has no
        // name.
        return std::nullopt;
    }
    return std::nullopt;
}

// PE: the export directory's Name field, a relative virtual address turned
// into a file offset through the section that contains it.
std::optional<std::string> pe_export_name(Reader &r)
{
    uint32_t peAt;
    // Offset 60 of the DOS header holds the file offset of the PE signature.
    if (!r.uint<uint32_t>(60, false, peAt))
        return std::nullopt;
    unsigned char signature[4];
    if (!r.read(peAt, signature, 4) || std::memcmp(signature, "PE\0\0", 4) != 0)
        return std::nullopt;
    const uint64_t coff = uint64_t(peAt) + 4;
    uint16_t sectionCount, optionalSize, magic;
    // After the four-byte signature come the section count at +2, the optional header size at +16,
    // and the optional header itself, magic first, at +20.
    if (!r.uint<uint16_t>(coff + 2, false, sectionCount) || !r.uint<uint16_t>(coff + 16, false, optionalSize) ||
        !r.uint<uint16_t>(coff + 20, false, magic))
        return std::nullopt;
    const uint64_t optional = coff + 20;
    // The data directories start 112 bytes into a PE32+ optional header (magic 0x20B) and 96 bytes
    // into a PE32 one. The export table is the first directory entry.
    const uint64_t directories = optional + (magic == 0x20B ? 112 : 96);
    uint32_t exportRva;
    if (!r.uint<uint32_t>(directories, false, exportRva) || exportRva == 0)
        return std::nullopt;
    // The section table follows the optional header. Each 40-byte entry gives virtual size,
    // virtual address, raw size and raw offset at +8 through +20.
    const uint64_t sections = optional + optionalSize;
    auto to_offset = [&](uint32_t rva) -> std::optional<uint64_t> {
        for (uint16_t i = 0; i < sectionCount; ++i) {
            uint64_t at = sections + 40ull * i;
            uint32_t virtualSize, virtualAddress, rawSize, rawOffset;
            if (!r.uint<uint32_t>(at + 8, false, virtualSize) || !r.uint<uint32_t>(at + 12, false, virtualAddress) ||
                !r.uint<uint32_t>(at + 16, false, rawSize) || !r.uint<uint32_t>(at + 20, false, rawOffset))
                return std::nullopt;
            // Takes the larger of the virtual and raw sizes as the span. For example, RVA 0x2010
            // in a section at virtual address 0x2000 with raw offset 0x600 maps to file offset
            // 0x610.
            uint32_t span = virtualSize > rawSize ? virtualSize : rawSize;
            if (rva >= virtualAddress && rva - virtualAddress < span)
                return uint64_t(rawOffset) + (rva - virtualAddress);
        }
        return std::nullopt;
    };
    auto exportAt = to_offset(exportRva);
    uint32_t nameRva;
    // The Name field lies 12 bytes into the export directory and is itself an RVA that needs
    // mapping.
    if (!exportAt || !r.uint<uint32_t>(*exportAt + 12, false, nameRva))
        return std::nullopt;
    auto nameAt = to_offset(nameRva);
    if (!nameAt)
        return std::nullopt;
    return r.cstring(*nameAt);
}

} // namespace

std::optional<std::string> read_module_name(const std::string &path)
{
    Reader r(path);
    if (!r.ok())
        return std::nullopt;
    unsigned char magic[4];
    if (!r.read(0, magic, 4))
        return std::nullopt;
    // Any file that starts with neither the ELF magic nor "MZ" has no name.
    if (std::memcmp(magic, "\x7f" "ELF", 4) == 0)
        return elf_soname(r);
    if (magic[0] == 'M' && magic[1] == 'Z')
        return pe_export_name(r);
    return std::nullopt;
}

bool has_plugin_identity(const std::string &path)
{
    auto name = read_module_name(path);
    // Compares only the first QUARRY_MODULE_IDENTITY_LENGTH characters; a name shorter than that
    // never matches.
    return name && name->compare(0, QUARRY_MODULE_IDENTITY_LENGTH, QUARRY_MODULE_NAME, QUARRY_MODULE_IDENTITY_LENGTH) == 0;
}

} // namespace quarry
