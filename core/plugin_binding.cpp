#include "plugin_binding.hpp"
#include "plugin_messages.hpp"

#include "quarry/cstring.hpp"
#include "quarry/frame/failure.hpp"

namespace quarry {

namespace {

// The binding failure's first line, then the system's words: on Windows its
// error code and FormatMessage text, elsewhere what the dynamic loader said
// (which names the file), the file's path first when it does not.
std::string binding_failure(const char *first, const std::string &path)
{
    std::string words = qz_library_last_error_text();
    if (words.empty())
        words = "the system gave no reason";
    const std::size_t at = words.find(path);
    if (at == std::string::npos)
        words = path_line(path, words);
    else
        words.replace(at, path.size(), full_path(path));
#if defined(_WIN32)
    return std::string(first) + "\n" + CString::Format(plugin_messages::kErrorCode, qz_library_last_error()).str() +
           "\n" + words;
#else
    return std::string(first) + "\n" + words;
#endif
}

} // namespace

PluginBinding::PluginBinding(const std::string &path, const char *name)
{
    library_ = qz_library_load(path.c_str());
    if (!library_) {
        failure_ = OperationResult::failed(binding_failure(plugin_messages::kLibraryNotLoaded, path),
                                           OperationResult::Reason::LibraryNotLoaded);
        return;
    }
    symbol_ = qz_library_symbol(library_, name);
    if (!symbol_)
        failure_ = OperationResult::failed(binding_failure(plugin_messages::kEntryPointMissing, path),
                                           OperationResult::Reason::EntryPointMissing);
}

PluginBinding::~PluginBinding() { qz_library_free(library_); }

} // namespace quarry
