#include "rebuild_source.hpp"
#include "work_files.hpp"

#include "quarry/cstring.hpp"
#include "quarry/frame/files.hpp"
#include "quarry/frame/sectors.hpp"

#include <filesystem>

namespace quarry {

OperationResult open_rebuild_inputs(WorkFiles &files, RebuildInputs &inputs)
{
    if (auto r = files.open(WorkRole::BigFile, inputs.big); !r.ok())
        return r;
    return files.open(WorkRole::LbaList, inputs.list);
}

OperationResult read_rebuild_source(OperationContext &context, WorkFiles &files, RebuildInputs &inputs,
                                    RebuildSource &source)
{
    const HostState &state = context.state;
    const std::string recordPath = files.path(WorkRole::RecordFile), bigPath = files.path(WorkRole::BigFile);
    FilePtr records;
    if (auto r = files.open(WorkRole::RecordFile, records); !r.ok())
        return r;
    source.info = read_record_info(records.get());
    records.reset();
    const RecordInfo &info = source.info;
    if (auto r = check_unpacking_finished(state); !r.ok())
        return r;
    if (info.count == 0)
        return OperationResult::failed(code_text("No member is listed in %s: nothing to rebuild.", recordPath));

    source.lead = state.sectorMode() ? uint64_t(info.firstPosition) * kSectorSize : info.firstPosition;
    if (source.lead > stream_size(inputs.big.get()))
        return OperationResult::failed(CString::Format("The leading part of %llu bytes is longer than %s itself.",
                                                       static_cast<unsigned long long>(source.lead), bigPath.c_str())
                                           .str());

    // Every line read, every name checked and every member file found before
    // the first byte is written.
    ListedNames names;
    if (auto r = read_listed_members(inputs.list.get(), state.lbaList(), state.fieldCount, info.count, state.nameEncoding,
                                     source.members, names);
        !r.ok())
        return r;
    report_names(context.observer, state, names);
    source.files.clear();
    for (const ListedMember &m : source.members) {
        auto name = holding_file_name(state.archiveName, info, m.line);
        if (!name)
            return OperationResult::failed(holding_file_refusal(recordPath, state.lbaList(), m.line));
        RebuildSource::File file;
        file.holding = *name;
        file.path = state.memberFolder(*name) + "/" + m.relativePath;
        std::error_code ec; // also set for anything but a regular file
        file.size = std::filesystem::file_size(file.path, ec);
        if (ec)
            return files.refused(WorkRole::MemberFolder, m.readableName);
        source.files.push_back(std::move(file));
    }
    inputs.list.reset();
    return OperationResult::done({});
}

OperationResult report_rebuild_done(OperationContext &context)
{
    context.observer.phaseDone("Rebuilding FILES done ", "NEW-" + context.state.archiveName, false);
    return report(context.observer, OperationResult::done("Rebuilding FILES done"));
}

OperationResult check_list_fields(const ListedMember &member, uint64_t start, uint64_t size, bool sectorMode)
{
    const uint64_t listed = sectorMode ? start / kSectorSize : start;
    if (listed <= 0xFFFFFFFFu && size <= 0xFFFFFFFFu)
        return OperationResult::done({});
    return OperationResult::failed(CString::Format("Member [%s] would start at byte %llu of the rebuilt archive with "
                                                   "%llu bytes: its offset or size does not fit the 32-bit list "
                                                   "fields. Nothing was written.",
                                                   member.readableName.c_str(), static_cast<unsigned long long>(start),
                                                   static_cast<unsigned long long>(size))
                                       .str());
}

std::string relink_line(const ListedMember &member, uint64_t start, uint64_t size, bool sectorMode, int fieldCount,
                        uint32_t part)
{
    ListLine line = member.line;
    line.offset = static_cast<uint32_t>(sectorMode ? start / kSectorSize : start);
    line.size = static_cast<uint32_t>(size);
    line.part = part;
    return format_list_line(line, fieldCount);
}

void report_names(OperationObserver &observer, const HostState &state, const ListedNames &names)
{
    observer.note(std::string("Member names read as ") + name_encoding_text(names.encoding) +
                  (state.nameEncoding == NameEncoding::Automatic ? " (automatic choice)" : " (as chosen)"));
    for (const std::string &note : names.notes)
        observer.note(note);
}

} // namespace quarry
