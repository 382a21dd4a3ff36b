/*
 * Holds the helpers the host's operations share: showing a run (percent text, busy and progress
 * scopes, message reports), calling the picked plug-in, gathering what a rebuild reads before
 * writing, checking and formatting relink list lines, and writing padding. Each operation reports
 * through its OperationObserver, and the plug-in helpers clear `state.plugin` on a failed call but
 * keep it after a stop.
 */
#include "operation_support.hpp"
#include "copy.hpp"
#include "work_files.hpp"

#include "quarry/cstring.hpp"
#include "quarry/frame/files.hpp"
#include "quarry/platform.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace quarry {

std::string percent_text(uint64_t index, uint64_t count)
{
    // An empty count would divide by zero, so it reads as idle.
    if (count == 0)
        return "0%";
    // Integer division shows the share of members done after `index`: index 0 of 3 gives 100 / 3 =
    // "33%", index 2 gives "100%".
    return std::to_string(100 * (index + 1) / count) + "%";
}

const unsigned char *pad_block()
{
    // Filled once on the first call; later calls get the same buffer, and its bytes past the ones
    // set here stay zero.
    static const unsigned char *block = [] {
        static unsigned char bytes[kPadBlockSize] = {0x0B, 0x03, 0x10, 0x06};
        std::memcpy(bytes + 4, "Quarry", 6);
        return bytes;
    }();
    return block;
}

std::string code_text(const char *format, const std::string &path) { return CString::Format(format, path.c_str()).str(); }

BusyScope::BusyScope(OperationObserver &observer, const char *statusText) : observer_(observer)
{
    // Controls go off before the busy state begins; the destructor undoes these steps in reverse
    // and sets the field back to "0%".
    observer_.controlsEnabled(false);
    observer_.status(kPaneOperation, statusText);
    observer_.busyStart();
}

BusyScope::~BusyScope()
{
    observer_.busyEnd();
    observer_.percent("0%");
    observer_.controlsEnabled(true);
}

Progress::Progress(OperationObserver &observer, uint64_t count) : observer_(observer), count_(count)
{
    observer_.progressBegin(count);
}

Progress::~Progress() { observer_.progressEnd(); }

// The percent field is sent only when its text changes: with 1000 members indices 0 to 8 all read
// "0%" and index 9 gives "1%". The bar steps every time.
void Progress::step(uint64_t index)
{
    std::string text = percent_text(index, count_);
    if (text != last_) {
        observer_.percent(text);
        last_ = std::move(text);
    }
    observer_.progressStep();
}

OperationResult report(OperationObserver &observer, OperationResult result, Icon icon)
{
    // An empty message shows no box; the result is passed back unchanged either way.
    if (!result.message.empty())
        observer.message(result.message, icon);
    return result;
}

OperationResult call_table_entry(OperationContext &context, const char *name)
{
    OperationResult r = context.plugins.callLba(context.state.plugin, name, context.state);
    // A binding failure forgets the plug-in; after a stop it stays picked, so
    // the run can be repeated once the input is mended.
    if (r.status == OperationResult::Status::Failed)
        context.state.plugin.clear();
    return r;
}

OperationResult take_padding_unit(OperationContext &context)
{
    int32_t padding = 0;
    OperationResult r = context.plugins.callNumber(context.state.plugin, "Onpadding", 0, padding);
    if (!r.ok()) {
        if (r.status == OperationResult::Status::Failed)
            context.state.plugin.clear();
        return r;
    }
    // Set only when the call succeeded, and shown in the padding pane.
    context.state.paddingUnit = padding;
    context.observer.status(kPanePadding, std::to_string(padding));
    return r;
}

OperationResult read_rebuild_source(OperationContext &context, std::FILE *big, const std::string &bigPath,
                                    std::FILE *list, std::FILE *records, RebuildSource &source)
{
    const HostState &state = context.state;
    const std::string recordPath = state.recordFile();
    source.info = read_record_info(records);
    const RecordInfo &info = source.info;
    // An empty record leaves nothing to rebuild.
    if (info.count == 0)
        return OperationResult::failed(code_text("No member is listed in %s: nothing to rebuild.", recordPath));

    // In sector mode the first position counts 2048-byte sectors: 16 gives a leading part of 32768
    // bytes, which must fit inside the big file.
    source.lead = state.sectorMode() ? uint64_t(info.firstPosition) * 2048 : info.firstPosition;
    if (source.lead > stream_size(big))
        return OperationResult::failed(CString::Format("The leading part of %llu bytes is longer than %s itself.",
                                                       static_cast<unsigned long long>(source.lead), bigPath.c_str())
                                           .str());

    // Every line read, every name checked and every member file found before
    // the first byte is written.
    ListedNames names;
    if (auto r = read_listed_members(list, state.lbaList(), state.fieldCount, info.count, state.nameEncoding,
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
        // Each member file sits under the folder "@" + its holding file's name, beside the
        // archive, at its listed relative path.
        file.path = state.archiveFolder + "@" + *name + "/" + m.relativePath;
        std::error_code ec; // also set for anything but a regular file
        file.size = std::filesystem::file_size(file.path, ec);
        // A missing member is a stop, not a failure, so the plug-in stays picked for a second run.
        if (ec)
            return OperationResult::stopped(code_text("Code 306 - Error Opening [%s]", m.readableName));
        source.files.push_back(std::move(file));
    }
    return OperationResult::done({});
}

OperationResult check_list_fields(const ListedMember &member, uint64_t start, uint64_t size, bool sectorMode)
{
    // Only the offset is counted in sectors: start 8 GiB is sector 4194304 and fits, while in byte
    // mode it does not; the size is always in bytes.
    const uint64_t listed = sectorMode ? start / 2048 : start;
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
    // The member's listed line is kept and only offset, size and part change; the casts keep the
    // low 32 bits, which check_list_fields on the same values confirms are enough.
    ListLine line = member.line;
    line.offset = static_cast<uint32_t>(sectorMode ? start / 2048 : start);
    line.size = static_cast<uint32_t>(size);
    line.part = part;
    return format_list_line(line, fieldCount);
}

bool write_padding(std::FILE *to, uint64_t length)
{
    // The pad block holds 2048 bytes; a longer padding goes on with zeros.
    const std::size_t fromBlock = static_cast<std::size_t>(std::min<uint64_t>(length, kPadBlockSize));
    // A length of 5000 writes 2048 block bytes and 2952 zeros; a length of 0 writes nothing and
    // succeeds.
    return std::fwrite(pad_block(), 1, fromBlock, to) == fromBlock && write_zeros(to, length - fromBlock);
}

void report_names(OperationObserver &observer, const HostState &state, const ListedNames &names)
{
    // The encoding line comes first, then each note from reading the names in their order.
    observer.note(std::string("Member names read as ") + name_encoding_text(names.encoding) +
                  (state.nameEncoding == NameEncoding::Automatic ? " (automatic choice)" : " (as chosen)"));
    for (const std::string &note : names.notes)
        observer.note(note);
}

} // namespace quarry
