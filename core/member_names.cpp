/*
 * Turns member names as an archive stores them into readable UTF-8 and into distinct paths below
 * the member folder. A list's encoding comes from detect_name_encoding or from a word read by
 * parse_name_encoding, and name_encoding_of narrows a name-by-name list to one encoding per name.
 * name_parts splits the stored bytes into parts, keeping Shift-JIS double-byte characters whole.
 * disk_paths then decodes each part with decode_part, shortens parts past kMaxPathPart, and
 * numbers any path that clashes. The kEncodingNames table supplies both the words and the shown
 * text of each encoding.
 */
#include "member_names.hpp"

#include "quarry/text_codec.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <cstdio>
#include <set>

namespace quarry {

namespace {

// True for a byte that opens a Shift-JIS double-byte character, in the lead ranges 0x81–0x9F and
// 0xE0–0xFC. name_parts keeps the following byte in the same part, and detect_name_encoding takes
// such a byte as evidence of double-byte text.
bool is_sjis_lead(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// Appends one byte as "%" and two upper-case hex digits. The buffer holds those three characters
// and the terminator. It is also passed to text::to_utf8 as the handler for bytes that cannot be
// decoded.
void escape_byte(unsigned char byte, std::string &text)
{
    char escaped[4];
    std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
    text += escaped;
}

// Bytes decoded in a code page; false when a byte could not be decoded.
bool decode_page(std::string_view bytes, text::CodePage page, std::string &text)
{
    // Unreadable bytes are written through escape_byte, so the text is complete even when false is
    // returned; the second pass of decode_part relies on this.
    return text::to_utf8(bytes, page, text, escape_byte);
}

// Decodes one stored part. A part with a byte the encoding cannot read keeps
// "%XX" for it, and its own "%" become "%25" so that the form stays readable
// back to the bytes.
std::string decode_part(std::string_view bytes, NameEncoding encoding)
{
    std::string text;
    bool clean;
    if (encoding == NameEncoding::Utf8) {
        // A valid UTF-8 part is copied unchanged, with its own "%" left unescaped.
        clean = text::is_utf8(bytes);
        if (clean)
            text.assign(bytes);
    } else {
        clean = decode_page(bytes, encoding == NameEncoding::ShiftJis ? text::CodePage::ShiftJis
                                                                     : text::CodePage::Windows1252,
                            text);
    }
    // Only a fully readable part is returned as it stands. Any failure restarts from empty, so
    // that every "%" in the part can be escaped as well.
    if (clean)
        return text;

    text.clear();
    std::size_t start = 0;
    // Splits the part at each "%". For "a%\xFF" in UTF-8, the piece "a" stays, the separator
    // becomes "%25" and the piece "\xFF" becomes "%FF", giving "a%25%FF". The loop runs once past
    // the last "%", so a trailing "%" still yields a final empty piece.
    while (start <= bytes.size()) {
        std::size_t end = bytes.find('%', start);
        if (end == std::string_view::npos)
            end = bytes.size();
        std::string_view piece = bytes.substr(start, end - start);
        if (encoding == NameEncoding::Utf8) {
            // Well-formed runs stay, every other byte is escaped.
            std::size_t i = 0;
            // Grows a window from one to four bytes until it forms valid UTF-8. When no window of
            // up to four bytes does, the first byte alone is escaped and the scan moves on by one
            // byte.
            while (i < piece.size()) {
                std::size_t n = 1;
                while (n <= 4 && i + n <= piece.size() && !text::is_utf8(piece.substr(i, n)))
                    ++n;
                if (n <= 4 && i + n <= piece.size()) {
                    text.append(piece.substr(i, n));
                    i += n;
                } else {
                    escape_byte(static_cast<unsigned char>(piece[i]), text);
                    ++i;
                }
            }
        } else {
            decode_page(piece, encoding == NameEncoding::ShiftJis ? text::CodePage::ShiftJis
                                                                  : text::CodePage::Windows1252,
                        text);
        }
        if (end < bytes.size())
            text += "%25";
        start = end + 1;
    }
    return text;
}

// 32-bit FNV-1a over the stored bytes; it supplies the eight hex digits of the mark that shorten
// adds.
uint32_t fnv1a(std::string_view bytes)
{
    uint32_t h = 2166136261u;
    for (unsigned char b : bytes)
        h = (h ^ b) * 16777619u;
    return h;
}

// Splits a part into its stem and its extension (".BIN"; empty when the part
// has none or only a short leading dot).
std::pair<std::string, std::string> split_extension(const std::string &part)
{
    // Uses the last dot, so "a.tar.gz" gives "a.tar" and ".gz". A leading dot (".profile") or an
    // extension longer than 16 bytes including the dot counts as no extension, and the whole part
    // becomes the stem.
    const std::size_t dot = part.rfind('.');
    if (dot == std::string::npos || dot == 0 || part.size() - dot > 16)
        return {part, {}};
    return {part.substr(0, dot), part.substr(dot)};
}

// A decoded part that is too long for one path part: cut at a character
// boundary, then "~" and the stored part's hash, then the extension.
std::string shorten(const std::string &decoded, std::string_view stored)
{
    auto [stem, ext] = split_extension(decoded);
    char mark[16];
    std::snprintf(mark, sizeof mark, "~%08X", fnv1a(stored));
    // Leaves room for the mark and extension. With ".bin" and the nine-byte mark, 255 - 4 - 9
    // leaves 242 bytes for the stem, so the result never exceeds kMaxPathPart.
    std::size_t keep = kMaxPathPart - ext.size() - std::string_view(mark).size();
    keep = std::min(keep, stem.size());
    // Steps back over UTF-8 continuation bytes so the cut falls before a lead byte. The hash
    // covers the stored bytes, so two long names that share their first bytes still get different
    // marks unless their hashes collide.
    while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80)
        --keep;
    return stem.substr(0, keep) + mark + ext;
}

// Puts "~n" between the last part's stem and its extension and leaves the folders alone. With n =
// 2, "d/a.txt" becomes "d/a~2.txt" and "d/README" becomes "d/README~2".
std::string with_number(const std::string &path, unsigned n)
{
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    auto [stem, ext] = split_extension(path.substr(folder.size()));
    return folder + stem + "~" + std::to_string(n) + ext;
}

} // namespace

namespace {

// Every encoding once: how it is shown, and the words that name it (the
// first is the word written for it: --names and the names file).
struct EncodingNames {
    NameEncoding encoding;
    const char *text;
    std::array<const char *, 4> words;
    bool mixed; // named only where a list may be read name by name
};
// Entries are searched in order and the first matching word wins. Each words array is padded with
// null pointers after its last word, which is why parse_name_encoding checks for null.
constexpr EncodingNames kEncodingNames[] = {
    {NameEncoding::Automatic, "automatic", {"auto", "automatic"}, false},
    {NameEncoding::ShiftJis, "Shift-JIS", {"sjis", "shift-jis", "shift_jis", "cp932"}, false},
    {NameEncoding::Windows1252, "Windows-1252", {"cp1252", "latin1", "latin-1", "windows-1252"}, false},
    {NameEncoding::Utf8, "UTF-8", {"utf8", "utf-8"}, false},
    {NameEncoding::Utf8OrShiftJis, "UTF-8 and Shift-JIS (name by name)", {"utf8+sjis"}, true},
    {NameEncoding::Utf8OrWindows1252, "UTF-8 and Windows-1252 (name by name)", {"utf8+cp1252"}, true},
};

// A value missing from the table falls back to the Automatic entry, so token and text lookups
// always return a string.
const EncodingNames &names_of(NameEncoding encoding)
{
    for (const EncodingNames &e : kEncodingNames)
        if (e.encoding == encoding)
            return e;
    return kEncodingNames[0];
}

} // namespace

std::optional<NameEncoding> parse_name_encoding(std::string_view text, bool mixed)
{
    // Lowers ASCII letters only, so "SJIS" and "Utf-8" match; other bytes are compared as given.
    std::string t(text);
    for (char &c : t)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    for (const EncodingNames &e : kEncodingNames) {
        if (e.mixed && !mixed)
            continue;
        for (const char *word : e.words)
            if (word && t == word)
                return e.encoding;
    }
    return std::nullopt;
}

const char *name_encoding_token(NameEncoding encoding) { return names_of(encoding).words[0]; }

const char *name_encoding_text(NameEncoding encoding) { return names_of(encoding).text; }

NameEncoding detect_name_encoding(const std::vector<std::string> &names)
{
    // shiftJis starts true and is cleared by the first non-UTF-8 name that fails to decode.
    // doubleByte records whether any non-UTF-8 name contains a lead byte.
    bool utf8BeyondAscii = false, others = false, shiftJis = true, doubleByte = false;
    for (const std::string &n : names) {
        const bool beyondAscii = std::any_of(n.begin(), n.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
        // UTF-8 names, all-ASCII ones included, never vote on the code page. They only mark the
        // list as mixed when they contain bytes beyond ASCII.
        if (text::is_utf8(n)) {
            utf8BeyondAscii = utf8BeyondAscii || beyondAscii;
            continue;
        }
        others = true;
        std::string ignored;
        if (shiftJis && !decode_page(n, text::CodePage::ShiftJis, ignored))
            shiftJis = false;
        doubleByte = doubleByte || std::any_of(n.begin(), n.end(), [](char c) { return is_sjis_lead(static_cast<unsigned char>(c)); });
    }
    // An empty list, or one in which every name is UTF-8, reads as UTF-8.
    if (!others)
        return NameEncoding::Utf8;
    // Shift-JIS needs both conditions: every non-UTF-8 name decodes, and at least one contains a
    // lead byte. For example, ASCII names plus one decodable name with a lead byte give ShiftJis;
    // adding a UTF-8 name with an accented letter gives Utf8OrShiftJis.
    const bool sjis = shiftJis && doubleByte;
    if (utf8BeyondAscii)
        return sjis ? NameEncoding::Utf8OrShiftJis : NameEncoding::Utf8OrWindows1252;
    return sjis ? NameEncoding::ShiftJis : NameEncoding::Windows1252;
}

NameEncoding name_encoding_of(std::string_view name, NameEncoding list)
{
    // A single-encoding list, Automatic included, reads every name in the list's own encoding.
    switch (list) {
    case NameEncoding::Utf8OrShiftJis:
        return text::is_utf8(name) ? NameEncoding::Utf8 : NameEncoding::ShiftJis;
    case NameEncoding::Utf8OrWindows1252:
        return text::is_utf8(name) ? NameEncoding::Utf8 : NameEncoding::Windows1252;
    default:
        return list;
    }
}

std::string readable_name(std::string_view name, NameEncoding encoding)
{
    // Automatic is resolved from this one name alone, not from the list it belongs to.
    if (encoding == NameEncoding::Automatic)
        encoding = detect_name_encoding({std::string(name)});
    return decode_part(name, name_encoding_of(name, encoding));
}

std::optional<std::vector<std::string>> name_parts(std::string_view name, NameEncoding encoding)
{
    // The encoding is resolved per name first, so in a name-by-name list only names that are not
    // UTF-8 get the Shift-JIS pairing below.
    encoding = name_encoding_of(name, encoding);
    std::vector<std::string> parts;
    std::string part;
    // Closes the current part. A ".." part rejects the whole name. Empty parts (from "a//b" or a
    // leading "/") and "." parts are dropped.
    auto finish = [&]() -> bool {
        if (part == "..")
            return false;
        if (!part.empty() && part != ".")
            parts.push_back(part);
        part.clear();
        return true;
    };
    for (std::size_t i = 0; i < name.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(name[i]);
        // A lead byte takes the next byte with it, so a 0x5C that is a second byte never splits
        // the name. A lead byte that ends the name is kept on its own.
        if (encoding == NameEncoding::ShiftJis && is_sjis_lead(b) && i + 1 < name.size()) {
            part += name.substr(i, 2);
            ++i;
        } else if (b == '\\' || b == '/') {
            if (!finish())
                return std::nullopt;
        } else {
            part += static_cast<char>(b);
        }
    }
    // Flushes the last part. A name made only of separators and "." parts yields nothing.
    if (!finish() || parts.empty())
        return std::nullopt;
    // "C:" and the like: a drive prefix on the first part.
    const std::string &first = parts.front();
    // Refuses only a letter followed by ":" at the start of the first part; a ":" anywhere else
    // stays in its part.
    if (first.size() >= 2 && first[1] == ':' &&
        ((first[0] >= 'A' && first[0] <= 'Z') || (first[0] >= 'a' && first[0] <= 'z')))
        return std::nullopt;
    return parts;
}

std::vector<std::string> disk_paths(const std::vector<std::vector<std::string>> &parts,
                                    const std::vector<std::string> &storedNames, NameEncoding encoding,
                                    std::vector<std::string> &notes)
{
    // Works in two passes. The first decodes every path and gathers each folder it passes through.
    // The second numbers clashes against all folders and against files already placed. storedNames
    // needs one entry for each element of parts.
    std::vector<std::string> paths(parts.size());
    std::vector<bool> shortened(parts.size(), false);
    std::set<std::string> folders; // every folder, folded
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::string path;
        const NameEncoding own = name_encoding_of(storedNames[i], encoding);
        for (std::size_t k = 0; k < parts[i].size(); ++k) {
            std::string decoded = decode_part(parts[i][k], own);
            if (decoded.size() > kMaxPathPart) {
                decoded = shorten(decoded, parts[i][k]);
                shortened[i] = true;
            }
            if (k > 0)
                path += '/';
            path += decoded;
            // Only the prefixes before the last part are folders; the last part is the file
            // itself.
            if (k + 1 < parts[i].size())
                folders.insert(text::fold_case(path));
        }
        paths[i] = std::move(path);
    }
    std::set<std::string> files;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string wanted = paths[i];
        std::string path = wanted;
        std::string key = text::fold_case(path);
        // Earlier members keep their names and later ones are numbered. A file named like any
        // folder, even one belonging to a later member, is numbered too. For example, "x" beside
        // "x/y" becomes "x~1", and "A.txt" after "a.txt" becomes "A~1.txt".
        for (unsigned n = 1; folders.count(key) || files.count(key); ++n) {
            path = with_number(wanted, n);
            key = text::fold_case(path);
        }
        files.insert(std::move(key));
        // The readable name is only needed for a note.
        const char *why = path != wanted ? "its name is taken by another member's file or folder"
                          : shortened[i] ? "a part of its name is longer than a file system allows"
                                         : nullptr;
        if (why)
            notes.push_back("Member [" + readable_name(storedNames[i], encoding) + "] is kept as [" + path + "]: " +
                            why + ".");
        paths[i] = std::move(path);
    }
    return paths;
}

bool create_member_folders(const std::string &root, const std::string &relative)
{
    // parent_path drops the member's own file part. The error from create_directories is not used;
    // the check that follows decides, so a folder that already exists counts as success.
    std::filesystem::path folder = (std::filesystem::path(root) / relative).parent_path();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return std::filesystem::is_directory(folder, ec);
}

} // namespace quarry
