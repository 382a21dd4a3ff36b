// Extract LBA: the plug-in describes the archive in the LBA list and the
// record file; the host sorts the record file's position column (so record 0
// holds the length of the leading part), takes paddingUnit from the plug-in
// and counts the fields of the list's first line.
#include "operation_support.hpp"

#include "quarry/frame/failure.hpp"
#include "quarry/frame/files.hpp"
#include "quarry/frame/le.hpp"
#include "quarry/frame/worklist.hpp"

#include <algorithm>
#include <cerrno>
#include <vector>

namespace quarry {

namespace {

// The field count: the "|" of the LBA list's first line. A missing list is
// reported with the exclamation icon; `afterPlugin`: the plug-in's Extract
// LBA has just run (else the list is one an earlier Extract LBA left, and
// the next step is to run it).
OperationResult take_field_count(OperationContext &context, bool afterPlugin)
{
    const WorkFiles files(context, WorkOperation::ExtractLba);
    const std::string path = files.path(WorkRole::LbaList);
    errno = 0;
    FilePtr list = open_file(path, "rb");
    if (!list) {
        const int error = errno;
        const std::string text = afterPlugin ? file_failure_text(files.code(WorkRole::LbaList, path), path, error)
                                             : files.refused(WorkRole::LbaList, path, false, path, error).message;
        return report(context.observer, OperationResult::failed(text), Icon::Exclamation);
    }
    context.state.fieldCount = count_first_line_fields(list.get());
    context.observer.learned(OperationObserver::Learned::FieldCount, context.state.fieldCount);
    return OperationResult::done({});
}

} // namespace

OperationResult extract_lba(OperationContext &context)
{
    HostState &state = context.state;
    OperationObserver &observer = context.observer;
    BusyScope busy(observer, "Extracting LBA, please Wait");

    if (auto r = call_table_entry(context, "EXTRACTLBA"); !r.ok())
        return report(observer, r);

    WorkFiles files(context, WorkOperation::ExtractLba);
    FilePtr records;
    if (auto r = files.open(WorkRole::RecordFile, records, "r+b"); !r.ok())
        return report(observer, r);
    const OperationResult unreadable = files.refused(WorkRole::RecordFile, files.path(WorkRole::RecordFile));
    const uint64_t n = record_count(stream_size(records.get()));

    if (auto r = take_padding_unit(context); !r.ok())
        return report(observer, r);

    // The whole record file at once: 12 bytes a member.
    std::vector<unsigned char> bytes(static_cast<std::size_t>(n * kRecordSize));
    if (n > 0 && (!seek_to(records.get(), 0) || std::fread(bytes.data(), 1, bytes.size(), records.get()) != bytes.size()))
        return report(observer, unreadable);
    std::vector<uint32_t> positions(static_cast<std::size_t>(n));
    {
        Progress progress(observer, n);
        for (uint64_t i = 0; i < n; ++i) {
            positions[i] = get_le32(&bytes[i * kRecordSize]);
            progress.step(i);
        }
        observer.percent("0%");
        // Unsigned order: archives between 2 and 4 GiB hold members at 0x80000000
        // and beyond, which must not be taken for the start of the data.
        std::sort(positions.begin(), positions.end());
        for (uint64_t i = 0; i < n; ++i) {
            put_le32(&bytes[i * kRecordSize], positions[i]);
            progress.step(i);
            observer.counted(i + 1);
        }
    }
    if (n > 0 && (!seek_to(records.get(), 0) || std::fwrite(bytes.data(), 1, bytes.size(), records.get()) != bytes.size()))
        return report(observer, unreadable);
    if (std::fclose(records.release()) != 0)
        return report(observer, unreadable);
    if (n == 0)
        observer.counted(0);

    if (auto r = take_field_count(context, true); !r.ok())
        return r;

    observer.phaseDone("Extracting LBA done !", state.lbaList());
    return report(observer, OperationResult::done("Extracting LBA done"));
}

OperationResult restore_list_state(OperationContext &context)
{
    if (auto r = take_padding_unit(context); !r.ok())
        return report(context.observer, r);
    return take_field_count(context, false);
}

} // namespace quarry
