// Turning a member name from a list into a path below the member folder.
// Backslashes and forward slashes both separate folders. A name that would
// leave the member folder (a ".." component, a drive prefix) is refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarry {

// The name's path relative to the member folder, with "/" between its parts,
// or nothing when the name is unsafe or has no file name at all. Empty parts
// and "." parts are dropped, so "\DATA\A.BIN" and "DATA/A.BIN" are alike.
std::optional<std::string> member_relative_path(std::string_view name);

// Creates every folder along `relative` below `root` (not the last part).
// False when one cannot be made.
bool create_member_folders(const std::string &root, const std::string &relative);

} // namespace quarry
