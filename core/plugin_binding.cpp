#include "plugin_binding.hpp"
#include "plugin_messages.hpp"

#include "quarry/cstring.hpp"

namespace quarry {

PluginBinding::PluginBinding(const std::string &path, const char *name)
{
    library_ = qz_library_load(path.c_str());
    if (!library_) {
        failure_ = OperationResult::failed(
            CString::Format(plugin_messages::kLibraryNotLoaded, qz_library_last_error()).str(),
            OperationResult::Reason::LibraryNotLoaded);
        return;
    }
    symbol_ = qz_library_symbol(library_, name);
    if (!symbol_)
        failure_ = OperationResult::failed(
            CString::Format(plugin_messages::kEntryPointMissing, qz_library_last_error()).str(),
            OperationResult::Reason::EntryPointMissing);
}

PluginBinding::~PluginBinding() { qz_library_free(library_); }

} // namespace quarry
