#include "member_path.hpp"

#include <filesystem>

namespace quarry {

std::optional<std::string> member_relative_path(std::string_view name)
{
    std::string relative;
    std::size_t start = 0;
    bool first = true;
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("\\/", start);
        if (end == std::string_view::npos)
            end = name.size();
        std::string_view part = name.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..")
            return std::nullopt;
        // "C:" and the like: a drive prefix on the first part.
        if (first && part.size() >= 2 && part[1] == ':' &&
            ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z')))
            return std::nullopt;
        first = false;
        if (!relative.empty())
            relative += '/';
        relative += part;
    }
    if (relative.empty())
        return std::nullopt;
    return relative;
}

bool create_member_folders(const std::string &root, const std::string &relative)
{
    std::filesystem::path folder = std::filesystem::path(root) / relative;
    folder = folder.parent_path();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return std::filesystem::is_directory(folder, ec);
}

} // namespace quarry
