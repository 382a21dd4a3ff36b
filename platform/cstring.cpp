/*
 * Out-of-line members of CString. Formatting measures with one vsnprintf pass and writes with a
 * second. Platform-allocated strings are copied in and out. A change builds a new shared buffer
 * rather than writing into one that copies may share.
 */
#include "quarry/cstring.hpp"

#include <cctype>
#include <cstdio>
#include <vector>

namespace quarry {

CString CString::FormatV(const char *format, va_list args)
{
    va_list copy;
    // The measuring call uses up its list, so it gets a copy and `args` stays fresh for the
    // writing pass.
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // An empty result or a negative encoding error both give the empty string.
    if (length <= 0)
        return CString();
    // One byte more for the terminating NUL that vsnprintf writes.
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    return CString(std::string_view(buffer.data(), static_cast<std::size_t>(length)));
}

CString CString::Format(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    CString result = FormatV(format, args);
    va_end(args);
    return result;
}

CString CString::Adopt(char *platformString)
{
    if (!platformString)
        return CString();
    CString result(platformString);
    qz_string_free(platformString);
    return result;
}

char *CString::Detach() const { return qz_string_new_len(view().data(), GetLength()); }

CString CString::MakeUpper() const
{
    std::string upper = str();
    for (char &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return CString(upper);
}

CString &CString::operator+=(std::string_view more)
{
    // Copies that shared the old buffer keep it unchanged.
    if (!more.empty())
        data_ = std::make_shared<const std::string>(str().append(more));
    return *this;
}

} // namespace quarry
