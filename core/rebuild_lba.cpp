// Rebuild LBA: the plug-in writes the relink list's offsets and sizes into
// the rebuilt table; the host shows the count and deletes the record file,
// which only a new Extract LBA makes again.
#include "operation_support.hpp"

#include "quarry/cstring.hpp"
#include "quarry/frame/files.hpp"
#include "quarry/frame/worklist.hpp"

namespace quarry {

OperationResult rebuild_lba(OperationContext &context)
{
    HostState &state = context.state;
    OperationObserver &observer = context.observer;
    BusyScope busy(observer, "Rebuilding LBA, please Wait");

    if (auto r = call_table_entry(context, "REBUILDLBA"); !r.ok())
        return report(observer, r);

    const WorkFiles files(context, WorkOperation::RebuildLba);
    FilePtr records;
    if (auto r = files.open(WorkRole::RecordFile, records); !r.ok())
        return report(observer, r);
    const uint64_t n = record_count(stream_size(records.get()));
    records.reset();
    {
        Progress progress(observer, n);
        for (uint64_t i = 0; i < n; ++i) {
            progress.step(i);
            observer.status(kPaneCount, CString::Format("%llu Files", static_cast<unsigned long long>(i + 1)).str());
        }
    }
    const std::string reportName = "NEW-" + state.paths().designatedName();
    observer.status(kPaneOperation, "Rebuilding LBA done !");
    observer.status(kPaneFile, reportName);
    std::remove(files.path(WorkRole::RecordFile).c_str());
    return report(observer, OperationResult::done("Rebuilding LBA done"));
}

} // namespace quarry
