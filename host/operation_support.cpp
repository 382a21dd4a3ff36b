#include "operation_support.hpp"
#include "work_files.hpp"

#include "quarry/cstring.hpp"

#include "quarry/platform.h"

#include <cstring>
#include <filesystem>

namespace quarry {

std::string percent_text(uint64_t index, uint64_t count)
{
    if (count == 0)
        return "0%";
    return std::to_string(100 * (index + 1) / count) + "%";
}

const unsigned char *pad_block()
{
    static const unsigned char *block = [] {
        static unsigned char bytes[kPadBlockSize] = {0x0B, 0x03, 0x10, 0x06};
        std::memcpy(bytes + 4, "Quarry", 6);
        return bytes;
    }();
    return block;
}

namespace {

// The temporary name beside `path`: its name + ".quarry-tmp", or a fixed name
// in the same folder when that would pass the file systems' 255-byte limit
// on one name (the member file itself may use all of it).
std::string temporary_name(const std::string &path)
{
    static const char kSuffix[] = ".quarry-tmp";
    const std::size_t slash = path.find_last_of("/\\");
    const std::size_t nameLength = slash == std::string::npos ? path.size() : path.size() - slash - 1;
    if (nameLength + sizeof kSuffix - 1 <= 255)
        return path + kSuffix;
    return path.substr(0, slash + 1) + "long-name" + kSuffix;
}

} // namespace

PendingFile::PendingFile(std::string path) : path_(std::move(path)), temp_(temporary_name(path_))
{
    file_ = open_file(temp_, "wb");
    if (file_) {
        pending_ = true;
        qz_push_stop_cleanup(&PendingFile::discard, this);
    }
}

PendingFile::~PendingFile()
{
    if (pending_) {
        qz_pop_stop_cleanup(&PendingFile::discard, this);
        discard(this);
    }
}

void PendingFile::discard(void *self)
{
    auto *pending = static_cast<PendingFile *>(self);
    pending->file_.reset();
    if (pending->pending_) {
        pending->pending_ = false;
        std::remove(pending->temp_.c_str());
    }
}

bool PendingFile::finish()
{
    if (!file_)
        return pending_;
    bool ok = std::fflush(file_.get()) == 0;
    ok = std::fclose(file_.release()) == 0 && ok;
    if (!ok) {
        qz_pop_stop_cleanup(&PendingFile::discard, this);
        discard(this);
    }
    return ok;
}

bool PendingFile::commit()
{
    if (!finish())
        return false;
    qz_pop_stop_cleanup(&PendingFile::discard, this);
    pending_ = false;
    std::error_code ec;
    std::filesystem::rename(temp_, path_, ec);
    if (ec) {
        std::remove(temp_.c_str());
        return false;
    }
    return true;
}

std::string code_text(const char *format, const std::string &path) { return CString::Format(format, path.c_str()).str(); }

BusyScope::BusyScope(OperationObserver &observer, const char *statusText) : observer_(observer)
{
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
    context.state.paddingUnit = padding;
    context.observer.status(kPanePadding, std::to_string(padding));
    return r;
}

void report_names(OperationObserver &observer, const HostState &state, const ListedNames &names)
{
    observer.note(std::string("Member names read as ") + name_encoding_text(names.encoding) +
                  (state.nameEncoding == NameEncoding::Automatic ? " (automatic choice)" : " (as chosen)"));
    for (const std::string &note : names.notes)
        observer.note(note);
}

} // namespace quarry
