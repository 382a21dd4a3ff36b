// The texts the host shows when finding, loading and picking a plug-in
// fails. One %s: the plug-in file's path; one %d: the system's error code.
// The binding failures are followed by the system's own words (dlerror, or
// the Windows code and its FormatMessage text) on the lines after.
#pragma once

namespace quarry::plugin_messages {

inline constexpr char kListedFileUnreadable[] = "Code 0001 - Error Opening %s";
inline constexpr char kPickedFileUnreadable[] = "Code 0110 - The system cannot open the device or file specified. %s";
inline constexpr char kNoIdentity[] = "Code 0013 - Error The data is invalid. %s";
inline constexpr char kLibraryNotLoaded[] = "LoadLibrary failed. ";
inline constexpr char kEntryPointMissing[] = "GetProcAddress failed. ";
// The Windows error code line after them (only where the code is the system's own).
inline constexpr char kErrorCode[] = "Error code: %d";

} // namespace quarry::plugin_messages
