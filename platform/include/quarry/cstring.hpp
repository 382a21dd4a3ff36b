// CString: the counted string of the platform layer. Copies share one
// immutable buffer and count their references; changing a string gives it a
// buffer of its own. Strings that cross a module boundary leave as a
// platform-allocated char * (Detach) and come back through Adopt, so the
// module that frees them never has to know who made them.
#pragma once

#include "quarry/platform.h"

#include <cstdarg>
#include <memory>
#include <string>
#include <string_view>

namespace quarry {

class QZ_PLATFORM_API CString {
public:
    CString() = default;
    CString(const char *text) : CString(std::string_view(text ? text : "")) {}
    CString(std::string_view text) : data_(text.empty() ? nullptr : std::make_shared<const std::string>(text)) {}
    CString(const std::string &text) : CString(std::string_view(text)) {}

    // printf-style formatting into a new string.
    static CString Format(const char *format, ...) QZ_PRINTF_FORMAT(1, 2);
    static CString FormatV(const char *format, va_list args);

    // Takes over a string allocated by the platform layer (qz_string_new),
    // copies it and releases the original. A null pointer gives "".
    static CString Adopt(char *platformString);
    // A copy allocated by the platform layer, to be released with qz_string_free.
    char *Detach() const;

    const char *c_str() const { return data_ ? data_->c_str() : ""; }
    operator const char *() const { return c_str(); }
    std::string_view view() const { return data_ ? std::string_view(*data_) : std::string_view(); }
    std::string str() const { return std::string(view()); }
    std::size_t GetLength() const { return data_ ? data_->size() : 0; }
    bool IsEmpty() const { return GetLength() == 0; }
    // How many CString objects share this buffer (0 for the empty string).
    long RefCount() const { return data_ ? data_.use_count() : 0; }

    CString MakeUpper() const;

    CString &operator+=(std::string_view more);
    friend CString operator+(const CString &a, std::string_view b)
    {
        CString r = a;
        r += b;
        return r;
    }
    friend bool operator==(const CString &a, const CString &b) { return a.view() == b.view(); }
    friend bool operator==(const CString &a, const char *b) { return a.view() == std::string_view(b ? b : ""); }

private:
    std::shared_ptr<const std::string> data_;
};

} // namespace quarry
