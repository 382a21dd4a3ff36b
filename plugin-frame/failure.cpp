#include "quarry/frame/failure.hpp"

#include "quarry/cstring.hpp"
#include "quarry/platform.h"
#include "quarry/system_reason.hpp"

#include <cerrno>
#include <filesystem>

namespace quarry {

std::string full_path(std::string_view path)
{
    std::error_code ec;
    const std::filesystem::path whole = std::filesystem::absolute(std::filesystem::path(std::string(path)), ec);
    return ec ? std::string(path) : whole.string();
}

std::string path_line(std::string_view path, std::string_view reason)
{
    return full_path(path) + ": " + std::string(reason);
}

std::string failure_text(std::string_view first, const std::vector<std::string> &details, std::string_view next)
{
    std::string text(first);
    for (const std::string &line : details)
        if (!line.empty())
            text += "\n" + line;
    if (!next.empty())
        text += "\nNext: " + std::string(next);
    return text;
}

std::string file_failure_text(std::string_view first, std::string_view path, int error, std::string_view next)
{
    return failure_text(first, {error ? path_line(path, system_reason(error)) : full_path(path)}, next);
}

void stop_for_file(const char *format, std::string_view path, int error, std::string_view next)
{
    const std::string p(path);
    qz_stop_with_code(file_failure_text(CString::Format(format, p.c_str()).str(), path, error, next).c_str());
}

void stop_writing(const char *format, std::string_view path)
{
    const int error = errno;
    stop_for_file(format, path, error, next_step_for(error));
}

const char *next_step_for(int error)
{
#if defined(EDQUOT)
    if (error == EDQUOT)
        return next_step::kMakeRoom;
#endif
    return error == ENOSPC ? next_step::kMakeRoom : error == EFBIG ? next_step::kTooLarge : "";
}

} // namespace quarry
