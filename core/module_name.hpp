// Reading the module name a plug-in file records, without loading it: the
// soname (DT_SONAME) of an ELF shared object, or the name in the export
// directory of a PE file (relative addresses mapped through the section
// table). Any malformed or truncated file simply has no name.
#pragma once

#include <optional>
#include <string>

namespace quarry {

std::optional<std::string> read_module_name(const std::string &path);

// True when the recorded module name begins with the first 15 characters of
// "vorn_Plugins.qzv".
bool has_plugin_identity(const std::string &path);

} // namespace quarry
