#include "work_files.hpp"

#include "quarry/cstring.hpp"
#include "quarry/frame/files.hpp"
#include "quarry/frame/le.hpp"

#include <cstring>

namespace quarry {

bool RecordInfo::marker() const
{
    unsigned char bytes[4];
    put_le32(bytes, partFlag);
    return std::memcmp(bytes, kRecordMarker, 4) == 0;
}

RecordInfo read_record_info(std::FILE *records)
{
    RecordInfo info;
    info.count = record_count(stream_size(records));
    unsigned char first[kRecordSize];
    if (info.count > 0 && seek_to(records, 0) && std::fread(first, 1, kRecordSize, records) == kRecordSize) {
        info.firstPosition = get_le32(first);
        info.partFlag = get_le32(first + 4);
        info.digitPosition = get_le32(first + 8);
    }
    return info;
}

OperationResult read_listed_members(std::FILE *list, const std::string &listPath, int fieldCount, uint64_t count,
                                    NameEncoding encoding, std::vector<ListedMember> &members, ListedNames &names)
{
    members.clear();
    ListReader reader(list);
    std::string text;
    for (uint64_t i = 0; i < count; ++i) {
        if (!reader.next(text))
            return OperationResult::failed(
                CString::Format("The LBA list %s has %llu lines, but the record file lists %llu members.",
                                listPath.c_str(), static_cast<unsigned long long>(i),
                                static_cast<unsigned long long>(count))
                    .str());
        ListedMember member;
        if (parse_list_line(text, fieldCount, member.line) != LineParse::Ok)
            return OperationResult::failed(CString::Format("Line %llu of the LBA list %s is damaged: [%s]",
                                                           static_cast<unsigned long long>(i + 1), listPath.c_str(),
                                                           text.c_str())
                                               .str());
        if (member.line.name.empty())
            break; // an empty name ends the list
        members.push_back(std::move(member));
    }

    std::vector<std::string> stored;
    stored.reserve(members.size());
    for (const ListedMember &m : members)
        stored.push_back(m.line.name);
    names.encoding = encoding == NameEncoding::Automatic ? detect_name_encoding(stored) : encoding;
    names.notes.clear();
    std::vector<std::vector<std::string>> parts(members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
        members[i].readableName = readable_name(stored[i], names.encoding);
        auto split = name_parts(stored[i], names.encoding);
        if (!split)
            return OperationResult::failed(
                CString::Format("Refused member name [%s] on line %llu of %s: it would lie outside the member folder.",
                                members[i].readableName.c_str(), static_cast<unsigned long long>(i + 1),
                                listPath.c_str())
                    .str());
        parts[i] = std::move(*split);
    }
    std::vector<std::string> paths = disk_paths(parts, stored, names.encoding, names.notes);
    for (std::size_t i = 0; i < members.size(); ++i)
        members[i].relativePath = std::move(paths[i]);
    return OperationResult::done({});
}

std::optional<std::string> holding_file_name(const std::string &archiveName, const RecordInfo &info,
                                             const ListLine &line)
{
    if (!info.multiPart())
        return archiveName;
    if (info.digitPosition == 0 || info.digitPosition > archiveName.size() || line.part > 9)
        return std::nullopt;
    std::string name = archiveName;
    name[archiveName.size() - info.digitPosition] = static_cast<char>('0' + line.part);
    return name;
}

std::string holding_file_refusal(const std::string &recordPath, const std::string &listPath, const ListLine &line)
{
    if (line.part > 9)
        return CString::Format("The LBA list %s names part %u for [%s]: part numbers run from 0 to 9.",
                               listPath.c_str(), line.part, line.name.c_str())
            .str();
    return CString::Format("The record file %s names a part digit outside the archive's name.", recordPath.c_str()).str();
}

} // namespace quarry
