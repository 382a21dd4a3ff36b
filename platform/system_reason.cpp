#include "quarry/system_reason.hpp"

#include <system_error>

#if defined(_WIN32)
#  define WIN32_LEAN_AND_MEAN
#  include <windows.h>
#endif

namespace quarry {

std::string system_reason(int error)
{
    if (error == 0)
        return "unknown reason";
    // generic_category words errno values the same on every system (and
    // reads them without the C library's shared buffer).
    return std::generic_category().message(error);
}

std::string system_error_text(unsigned long code)
{
#if defined(_WIN32)
    char *text = nullptr;
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<char *>(&text), 0, nullptr);
    std::string s = n && text ? std::string(text, n) : "error " + std::to_string(code);
    if (text)
        LocalFree(text);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.'))
        s.pop_back();
    return s;
#else
    return system_reason(static_cast<int>(code));
#endif
}

} // namespace quarry
