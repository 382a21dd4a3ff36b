// Rebuild File: the rebuilt archive "NEW-" + archiveName holds the big file's
// leading part unchanged, then every member file in list order, each padded
// to the alignment unit with the pad block; the relink list gives every
// member's new offset and size. Both files are written beside their final
// names and moved into place only when complete.
#include "copy.hpp"
#include "operation_support.hpp"
#include "work_files.hpp"

#include "quarry/cstring.hpp"
#include "quarry/frame/files.hpp"
#include "quarry/platform.h"


namespace quarry {

OperationResult rebuild_files(OperationContext &context)
{
    HostState &state = context.state;
    OperationObserver &observer = context.observer;
    const bool sectorMode = state.sectorMode(); // as the last Extract LBA or Rebuild File left it

    if (auto r = take_padding_unit(context); !r.ok())
        return report(observer, r);
    const uint64_t unit = alignment_unit(state.paddingUnit, sectorMode);

    const std::string bigPath = state.bigFile();
    FilePtr big = open_file(bigPath, "rb");
    if (!big)
        return report(observer, OperationResult::stopped(code_text("Code 301- Error Opening %s", bigPath)));
    const std::string listPath = state.lbaList();
    FilePtr list = open_file(listPath, "rb");
    if (!list)
        return report(observer, OperationResult::stopped(code_text("Code 302 - Error Opening %s", listPath)));
    const std::string relinkPath = state.relinkList();
    OutputFile relink(relinkPath);
    if (!relink)
        return report(observer, OperationResult::stopped(code_text("Code 303 - Error Opening %s", relinkPath)));
    const std::string rebuiltPath = state.rebuiltArchive();
    OutputFile rebuilt(rebuiltPath);
    if (!rebuilt)
        return report(observer, OperationResult::stopped(code_text("Code 304 - Error Opening [%s]", rebuiltPath)));
    // Short members and their padding gather in a large buffer.
    std::setvbuf(rebuilt.stream(), nullptr, _IOFBF, std::size_t(1) << 20);
    const std::string recordPath = state.recordFile();
    FilePtr records = open_file(recordPath, "rb");
    if (!records)
        return report(observer, OperationResult::stopped(code_text("Code 305- Error Opening %s", recordPath)));
    RebuildSource source;
    if (auto r = read_rebuild_source(context, big.get(), bigPath, list.get(), records.get(), source); !r.ok())
        return report(observer, r);
    records.reset();
    list.reset();
    const RecordInfo &info = source.info;
    const uint64_t lead = source.lead;
    const std::vector<ListedMember> &members = source.members;
    // The layout is planned from the member files' sizes before the first
    // byte is written, so a member that would not fit the 32-bit list fields
    // refuses the run and leaves nothing behind.
    struct Planned {
        uint64_t start = 0, pad = 0;
    };
    std::vector<Planned> plan;
    uint64_t cur = lead;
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

    BusyScope busy(observer, "Rebuilding Files, please Wait");
    Progress progress(observer, info.count);
    const std::string rebuiltFailed = code_text("Code 304 - Error Opening [%s]", rebuiltPath);
    switch (copy_range_end(big.get(), 0, rebuilt.stream(), lead)) {
    case CopyEnd::Copied:
        break;
    case CopyEnd::DestinationFailed:
        return report(observer, OperationResult::stopped(rebuiltFailed));
    case CopyEnd::SourceFailed:
        return report(observer, OperationResult::stopped(code_text("Code 301- Error Opening %s", bigPath)));
    }
    for (std::size_t i = 0; i < members.size(); ++i) {
        const ListedMember &m = members[i];
        const Planned &p = plan[i];
        const RebuildSource::File &file = source.files[i];
        observer.status(kPaneFile, m.readableName);
        observer.status(kPaneCount, CString::Format("%llu bytes", static_cast<unsigned long long>(file.size)).str());
        FilePtr member = open_file(file.path, "rb");
        const CopyEnd copied = member ? copy_range_end(member.get(), 0, rebuilt.stream(), file.size) : CopyEnd::SourceFailed;
        if (copied == CopyEnd::DestinationFailed)
            return report(observer, OperationResult::stopped(rebuiltFailed));
        if (copied == CopyEnd::SourceFailed)
            return report(observer, OperationResult::stopped(code_text("Code 306 - Error Opening [%s]", m.readableName)));
        member.reset();

        const std::string text =
            relink_line(m, p.start, file.size, sectorMode, state.fieldCount, info.multiPart() ? ownPart : m.line.part);
        if (std::fwrite(text.data(), 1, text.size(), relink.stream()) != text.size())
            return report(observer, OperationResult::stopped(code_text("Code 303 - Error Opening %s", relinkPath)));
        if (!write_padding(rebuilt.stream(), p.pad))
            return report(observer, OperationResult::stopped(rebuiltFailed));
        progress.step(i);
    }
    // Both written out before either takes its place: a disk that refuses
    // the last bytes of one leaves the old rebuilt archive and relink list.
    if (!rebuilt.finish())
        return report(observer, OperationResult::stopped(rebuiltFailed));
    if (!relink.finish())
        return report(observer, OperationResult::stopped(code_text("Code 303 - Error Opening %s", relinkPath)));
    if (!rebuilt.commit())
        return report(observer, OperationResult::stopped(rebuiltFailed));
    if (!relink.commit())
        return report(observer, OperationResult::stopped(code_text("Code 303 - Error Opening %s", relinkPath)));

    observer.status(kPaneOperation, "Rebuilding FILES done ");
    observer.status(kPaneFile, "NEW-" + state.archiveName);
    observer.status(kPaneCount, "");
    return report(observer, OperationResult::done("Rebuilding FILES done"));
}

} // namespace quarry
