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

#include <algorithm>
#include <filesystem>

namespace quarry {

namespace {

uint64_t padding_for(uint64_t size, uint64_t unit)
{
    if (unit == 0 || size % unit == 0)
        return 0;
    return unit - size % unit;
}

} // namespace

OperationResult rebuild_files(OperationContext &context)
{
    HostState &state = context.state;
    OperationObserver &observer = context.observer;
    const bool sectorMode = state.sectorMode(); // as the last Extract LBA or Rebuild File left it

    if (auto r = take_padding_unit(context); !r.ok())
        return report(observer, r);
    const int32_t padding = state.paddingUnit;
    const uint64_t unit = padding <= 0 ? 0 : sectorMode ? uint64_t(padding) * 2048 : uint64_t(padding);

    const std::string bigPath = state.bigFile();
    FilePtr big = open_file(bigPath, "rb");
    if (!big)
        return report(observer, OperationResult::stopped(code_text("Code 301- Error Opening %s", bigPath)));
    const std::string listPath = state.lbaList();
    FilePtr list = open_file(listPath, "rb");
    if (!list)
        return report(observer, OperationResult::stopped(code_text("Code 302 - Error Opening %s", listPath)));
    const std::string relinkPath = state.relinkList();
    PendingFile relink(relinkPath);
    if (!relink)
        return report(observer, OperationResult::stopped(code_text("Code 303 - Error Opening %s", relinkPath)));
    const std::string rebuiltPath = state.rebuiltArchive();
    PendingFile rebuilt(rebuiltPath);
    if (!rebuilt)
        return report(observer, OperationResult::stopped(code_text("Code 304 - Error Opening [%s]", rebuiltPath)));
    const std::string recordPath = state.recordFile();
    FilePtr records = open_file(recordPath, "rb");
    if (!records)
        return report(observer, OperationResult::stopped(code_text("Code 305- Error Opening %s", recordPath)));
    const RecordInfo info = read_record_info(records.get());
    records.reset();
    if (info.count == 0)
        return report(observer, OperationResult::failed(code_text("No member is listed in %s: nothing to rebuild.", recordPath)));

    const uint64_t lead = sectorMode ? uint64_t(info.firstPosition) * 2048 : info.firstPosition;
    if (lead > stream_size(big.get()))
        return report(observer, OperationResult::failed(CString::Format(
                                    "The leading part of %llu bytes is longer than %s itself.",
                                    static_cast<unsigned long long>(lead), bigPath.c_str())
                                                            .str()));

    // Every line read, every name checked and every member file found before
    // the first byte is written.
    std::vector<ListedMember> members;
    ListedNames names;
    if (auto r = read_listed_members(list.get(), listPath, state.fieldCount, info.count, state.nameEncoding, members,
                                     names);
        !r.ok())
        return report(observer, r);
    report_names(observer, state, names);
    list.reset();
    // The layout is planned from the member files' sizes before the first
    // byte is written, so a member that is missing or would not fit the
    // 32-bit list fields refuses the run and leaves nothing behind.
    struct Planned {
        std::string path;
        uint64_t size = 0, start = 0, pad = 0;
    };
    std::vector<Planned> plan;
    uint64_t cur = lead;
    for (const ListedMember &m : members) {
        auto name = holding_file_name(state.archiveName, info, m.line);
        if (!name)
            return report(observer, OperationResult::failed(bad_digit_position_text(recordPath)));
        Planned p;
        p.path = state.archiveFolder + "@" + *name + "/" + m.relativePath;
        std::error_code ec; // also set for anything but a regular file
        p.size = std::filesystem::file_size(p.path, ec);
        if (ec)
            return report(observer, OperationResult::stopped(code_text("Code 306 - Error Opening [%s]", m.readableName)));
        p.start = cur;
        p.pad = padding_for(p.size, unit);
        const uint64_t listed = sectorMode ? cur / 2048 : cur;
        if (listed > 0xFFFFFFFFu || p.size > 0xFFFFFFFFu)
            return report(observer, OperationResult::failed(CString::Format(
                                        "Member [%s] would start at byte %llu of the rebuilt archive with %llu bytes: "
                                        "its offset or size does not fit the 32-bit list fields. Nothing was written.",
                                        m.readableName.c_str(), static_cast<unsigned long long>(cur),
                                        static_cast<unsigned long long>(p.size))
                                                                .str()));
        cur += p.size + p.pad;
        plan.push_back(std::move(p));
    }
    // The part value of a multi-part archive's relink lines: the digit archiveName itself holds.
    uint32_t ownPart = 0;
    if (info.multiPart() && info.digitPosition >= 1 && info.digitPosition <= state.archiveName.size())
        ownPart = static_cast<uint32_t>(state.archiveName[state.archiveName.size() - info.digitPosition] - '0');

    BusyScope busy(observer, "Rebuilding Files, please Wait");
    Progress progress(observer, info.count);
    const std::string rebuiltFailed = code_text("Code 304 - Error Opening [%s]", rebuiltPath);
    switch (copy_range_end(big.get(), 0, rebuilt.get(), lead)) {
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
        observer.status(kPaneFile, m.readableName);
        observer.status(kPaneCount, CString::Format("%llu bytes", static_cast<unsigned long long>(p.size)).str());
        FilePtr member = open_file(p.path, "rb");
        const CopyEnd copied = member ? copy_range_end(member.get(), 0, rebuilt.get(), p.size) : CopyEnd::SourceFailed;
        if (copied == CopyEnd::DestinationFailed)
            return report(observer, OperationResult::stopped(rebuiltFailed));
        if (copied == CopyEnd::SourceFailed)
            return report(observer, OperationResult::stopped(code_text("Code 306 - Error Opening [%s]", m.readableName)));
        member.reset();

        ListLine line = m.line;
        line.offset = static_cast<uint32_t>(sectorMode ? p.start / 2048 : p.start);
        line.size = static_cast<uint32_t>(p.size);
        if (info.multiPart())
            line.part = ownPart;
        const std::string text = format_list_line(line, state.fieldCount);
        if (std::fwrite(text.data(), 1, text.size(), relink.get()) != text.size())
            return report(observer, OperationResult::stopped(code_text("Code 303 - Error Opening %s", relinkPath)));

        // The pad block holds 2048 bytes; a larger unit is padded on with zeros.
        const std::size_t fromBlock = static_cast<std::size_t>(std::min<uint64_t>(p.pad, kPadBlockSize));
        if (std::fwrite(pad_block(), 1, fromBlock, rebuilt.get()) != fromBlock ||
            !write_zeros(rebuilt.get(), p.pad - fromBlock))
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
