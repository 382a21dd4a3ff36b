// Member names as the archive stores them (bytes in some code page) and as
// they lie on disk (UTF-8 file names below the member folder).
//
// The encoding of a list is chosen once for all its names: UTF-8 when every
// name is UTF-8. Otherwise the names that are not UTF-8 decide between
// Shift-JIS (every one of them is Shift-JIS and one holds a double-byte
// character) and Windows-1252 (each byte stands for itself; the bytes it
// leaves undefined read as Latin-1); and when the list also holds names that
// are UTF-8 with characters beyond ASCII, it is read name by name: each
// UTF-8 name as UTF-8, every other one in the chosen code page (a list that
// gathers names from several sources). In Shift-JIS a 0x5C that is the second
// byte of a character belongs to that character; only a backslash or slash of
// its own separates folders.
//
// On disk a byte that the encoding cannot decode becomes "%XX" (and "%"
// itself "%25" in such a name), a part longer than a file system allows is cut
// and ends in "~" and a hash of the whole part, and a name that would land on
// another member's file or folder (compared as a case-insensitive file system
// would) gets "~N" before its extension. The lists and the archive keep the
// stored bytes: the on-disk names are derived afresh from them every time.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarry {

// The last two read a list name by name: UTF-8 where a name is UTF-8, else
// the code page. Only the automatic choice gives them.
enum class NameEncoding { Automatic, ShiftJis, Windows1252, Utf8, Utf8OrShiftJis, Utf8OrWindows1252 };

// "auto", "sjis"/"shift-jis"/"cp932", "latin1"/"cp1252"/"windows-1252",
// "utf8"/"utf-8", in any letter case; with `mixed`, also "utf8+sjis" and
// "utf8+cp1252" (the tokens of name_encoding_token).
std::optional<NameEncoding> parse_name_encoding(std::string_view text, bool mixed = false);
// "automatic", "Shift-JIS", "Windows-1252", "UTF-8", "UTF-8 and Shift-JIS
// (name by name)", "UTF-8 and Windows-1252 (name by name)".
const char *name_encoding_text(NameEncoding encoding);
// "auto", "sjis", "cp1252", "utf8", "utf8+sjis", "utf8+cp1252": the word of
// the command line's --names, and of the names file.
const char *name_encoding_token(NameEncoding encoding);

// The encoding that `names` are read in when the choice is automatic.
NameEncoding detect_name_encoding(const std::vector<std::string> &names);

// The encoding one name of a list read in `list` is read in: the list's,
// or for a list read name by name, UTF-8 or the code page.
NameEncoding name_encoding_of(std::string_view name, NameEncoding list);

// The name as a person reads it, in UTF-8, undecodable bytes as "%XX".
std::string readable_name(std::string_view name, NameEncoding encoding);

// The stored bytes of each folder and file part of `name`, in order, or
// nothing when the name would leave the member folder (a ".." part, a drive
// prefix) or has no part at all. Empty and "." parts are dropped.
std::optional<std::vector<std::string>> name_parts(std::string_view name, NameEncoding encoding);

// The paths below the member folder, "/" between parts, for members whose
// stored names were split into `parts`; every path is distinct from every
// other and from every folder of another, as a case-insensitive file system
// compares them. `notes` receives one line for each member whose path is not
// simply its decoded name (a name taken by another member, a twice-listed
// name, a part too long).
std::vector<std::string> disk_paths(const std::vector<std::vector<std::string>> &parts,
                                    const std::vector<std::string> &storedNames, NameEncoding encoding,
                                    std::vector<std::string> &notes);

// Creates every folder along `relative` below `root` (not the last part).
// False when one cannot be made.
bool create_member_folders(const std::string &root, const std::string &relative);

// Longest part, in bytes, that a file system takes.
constexpr std::size_t kMaxPathPart = 255;

} // namespace quarry
