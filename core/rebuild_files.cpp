// Rebuild File: the rebuilt archive "NEW-" + archiveName holds the big file's
// leading part unchanged, then every member file in list order, each padded
// to the alignment unit with the pad block; the relink list gives every
// member's new offset and size. Both files are written beside their final
// names and moved into place only when complete.
#include "operation_support.hpp"

#include "quarry/cstring.hpp"

#include <cstdio>
#include <vector>

namespace quarry {

OperationResult rebuild_files(OperationContext &context)
{
    HostState &state = context.state;
    OperationObserver &observer = context.observer;
    const bool sectorMode = state.sectorMode(); // as the last Extract LBA or Rebuild File left it

    if (auto r = take_padding_unit(context); !r.ok())
        return report(observer, r);
    const uint64_t unit = alignment_unit(state.paddingUnit, sectorMode);

    // Short members and their padding gather in a large buffer of the
    // rebuilt archive's stream (a buffer the C library would choose itself
    // is only a few KiB). It outlives the stream, which `files` closes.
    std::vector<char> gather(std::size_t(1) << 20);
    WorkFiles files(context, WorkOperation::RebuildFiles);
    RebuildInputs inputs;
    WorkFiles::Output *relink = nullptr, *rebuilt = nullptr;
    if (auto r = open_rebuild_inputs(files, inputs); !r.ok())
        return report(observer, r);
    if (auto r = files.create(WorkRole::RelinkList, relink); !r.ok())
        return report(observer, r);
    if (auto r = files.create(WorkRole::RebuiltArchive, rebuilt); !r.ok())
        return report(observer, r);
    std::setvbuf(rebuilt->file.stream(), gather.data(), _IOFBF, gather.size());
    RebuildSource source;
    if (auto r = read_rebuild_source(context, files, inputs, source); !r.ok())
        return report(observer, r);
    const RecordInfo &info = source.info;
    const std::vector<ListedMember> &members = source.members;

    // The plan: the layout worked out from the member files' sizes before the
    // first byte is written, so a member that would not fit the 32-bit list
    // fields refuses the run and leaves nothing behind.
    struct Planned {
        uint64_t start = 0, pad = 0;
    };
    std::vector<Planned> plan;
    uint64_t cur = source.lead;
    for (std::size_t i = 0; i < members.size(); ++i) {
        const uint64_t size = source.files[i].size;
        Planned p;
        p.start = cur;
        p.pad = padding_for(size, unit);
        if (auto r = check_list_fields(members[i], cur, size, sectorMode); !r.ok())
            return report(observer, r);
        cur += size + p.pad;
        plan.push_back(p);
    }
    // The part value of a multi-part archive's relink lines: the digit archiveName itself holds.
    uint32_t ownPart = 0;
    if (info.multiPart() && info.digitPosition >= 1 && info.digitPosition <= state.archiveName.size())
        ownPart = static_cast<uint32_t>(state.archiveName[state.archiveName.size() - info.digitPosition] - '0');

    // The write loop.
    files.start("Rebuilding Files, please Wait", info.count);
    if (auto r = files.copy(inputs.big.get(), WorkRole::BigFile, files.path(WorkRole::BigFile), 0, *rebuilt, source.lead);
        !r.ok())
        return report(observer, r);
    for (std::size_t i = 0; i < members.size(); ++i) {
        const ListedMember &m = members[i];
        const RebuildSource::File &file = source.files[i];
        files.show(m.readableName, CString::Format("%llu bytes", static_cast<unsigned long long>(file.size)).str());
        if (auto r = files.copy_member(file.path, m.readableName, *rebuilt, file.size); !r.ok())
            return report(observer, r);
        const std::string text = relink_line(m, plan[i].start, file.size, sectorMode, state.fieldCount,
                                             info.multiPart() ? ownPart : m.line.part);
        if (auto r = files.write(*relink, text); !r.ok())
            return report(observer, r);
        if (auto r = files.pad(*rebuilt, plan[i].pad); !r.ok())
            return report(observer, r);
        files.step(i);
    }
    if (auto r = files.commit(); !r.ok())
        return report(observer, r);
    return report_rebuild_done(context);
}

} // namespace quarry
