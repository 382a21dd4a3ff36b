#include "work_files.hpp"

#include "member_path.hpp"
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
                                    std::vector<ListedMember> &members)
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
        auto relative = member_relative_path(member.line.name);
        if (!relative)
            return OperationResult::failed(
                CString::Format("Refused member name [%s] on line %llu of %s: it would lie outside the member folder.",
                                member.line.name.c_str(), static_cast<unsigned long long>(i + 1), listPath.c_str())
                    .str());
        member.relativePath = *relative;
        members.push_back(std::move(member));
    }
    return OperationResult::done({});
}

bool part_name(const std::string &archiveName, uint32_t digitPosition, char digit, std::string &out)
{
    if (digitPosition == 0 || digitPosition > archiveName.size())
        return false;
    out = archiveName;
    out[archiveName.size() - digitPosition] = digit;
    return true;
}

} // namespace quarry
