// The system's own words for why a call failed, for the lines a failure
// message adds after its first line. One place for every program and
// plug-in, so that a full disk reads "No space left on device" everywhere.
#pragma once

#include "quarry/platform.h"

#include <string>

namespace quarry {

// The C library's words for an error number (errno): "No space left on
// device". "unknown reason" for 0.
QZ_PLATFORM_API std::string system_reason(int error);

// The words of the system's own calls: on Windows a GetLastError code through
// FormatMessage ("The system cannot find the file specified"), elsewhere the
// same as system_reason.
QZ_PLATFORM_API std::string system_error_text(unsigned long code);

} // namespace quarry
