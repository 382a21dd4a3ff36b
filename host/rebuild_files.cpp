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

// A file written under a temporary name and renamed over the final one by
// commit(); removed if the run ends any other way, also when the program ends
// in the middle (the platform's clean-ups).
class PendingFile {
public:
    explicit PendingFile(std::string path) : path_(std::move(path)), temp_(path_ + ".quarry-tmp")
    {
        file_ = open_file(temp_, "wb");
        if (file_)
            qz_push_stop_cleanup(&PendingFile::discard, this);
    }
    ~PendingFile() { discard(this); }
    std::FILE *get() { return file_.get(); }
    explicit operator bool() const { return file_ != nullptr; }
    bool commit()
    {
        qz_pop_stop_cleanup(&PendingFile::discard, this);
        const bool ok = std::fclose(file_.release()) == 0;
        if (!ok || qz_replace_file(temp_.c_str(), path_.c_str()) != 0) {
            std::remove(temp_.c_str());
            return false;
        }
        return true;
    }

private:
    static void discard(void *self)
    {
        auto *pending = static_cast<PendingFile *>(self);
        if (!pending->file_)
            return;
        qz_pop_stop_cleanup(&PendingFile::discard, self);
        pending->file_.reset();
        std::remove(pending->temp_.c_str());
    }
    std::string path_, temp_;
    FilePtr file_;
};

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
    BlockCopier copier;
    if (!seek_to(big.get(), 0) || !copier.copy(big.get(), rebuilt.get(), lead))
        return report(observer, OperationResult::stopped(code_text("Code 301- Error Opening %s", bigPath)));
    for (std::size_t i = 0; i < members.size(); ++i) {
        const ListedMember &m = members[i];
        const Planned &p = plan[i];
        observer.status(kPaneFile, m.readableName);
        observer.status(kPaneCount, CString::Format("%llu bytes", static_cast<unsigned long long>(p.size)).str());
        FilePtr member = open_file(p.path, "rb");
        if (!member || !copier.copy(member.get(), rebuilt.get(), p.size))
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
            !copier.write_zeros(rebuilt.get(), p.pad - fromBlock))
            return report(observer, OperationResult::stopped(code_text("Code 304 - Error Opening [%s]", rebuiltPath)));
        progress.step(i);
    }
    if (!rebuilt.commit())
        return report(observer, OperationResult::stopped(code_text("Code 304 - Error Opening [%s]", rebuiltPath)));
    if (!relink.commit())
        return report(observer, OperationResult::stopped(code_text("Code 303 - Error Opening %s", relinkPath)));

    observer.status(kPaneOperation, "Rebuilding FILES done ");
    observer.status(kPaneFile, "NEW-" + state.archiveName);
    observer.status(kPaneCount, "");
    return report(observer, OperationResult::done("Rebuilding FILES done"));
}

} // namespace quarry
