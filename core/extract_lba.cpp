// Extract LBA: the plug-in describes the archive in the LBA list and the
// record file; the host sorts the record file's position column (so record 0
// holds the length of the leading part), takes paddingUnit from the plug-in
// and counts the fields of the list's first line.
#include "operation_support.hpp"

#include "quarry/cstring.hpp"
#include "quarry/frame/files.hpp"
#include "quarry/frame/le.hpp"
#include "quarry/frame/worklist.hpp"

#include <algorithm>
#include <vector>

namespace quarry {

namespace {

// The field count: the "|" of the LBA list's first line. A missing list is
// reported with the exclamation icon.
OperationResult take_field_count(OperationContext &context)
{
    const WorkFiles files(context, WorkOperation::ExtractLba);
    FilePtr list;
    if (auto r = files.open(WorkRole::LbaList, list); !r.ok())
        return report(context.observer, OperationResult::failed(r.message), Icon::Exclamation);
    context.state.fieldCount = count_first_line_fields(list.get());
    context.observer.status(kPaneFields, std::to_string(context.state.fieldCount));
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
            observer.status(kPaneCount, CString::Format("%llu Files", static_cast<unsigned long long>(i + 1)).str());
        }
    }
    if (n > 0 && (!seek_to(records.get(), 0) || std::fwrite(bytes.data(), 1, bytes.size(), records.get()) != bytes.size()))
        return report(observer, unreadable);
    if (std::fclose(records.release()) != 0)
        return report(observer, unreadable);
    if (n == 0)
        observer.status(kPaneCount, "0 Files");

    if (auto r = take_field_count(context); !r.ok())
        return r;

    observer.status(kPaneOperation, "Extracting LBA done !");
    observer.status(kPaneFile, state.lbaList());
    return report(observer, OperationResult::done("Extracting LBA done"));
}

OperationResult restore_list_state(OperationContext &context)
{
    if (auto r = take_padding_unit(context); !r.ok())
        return report(context.observer, r);
    return take_field_count(context);
}

} // namespace quarry
