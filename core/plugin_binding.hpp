// Binding one entry point of a plug-in for one call: load the library by
// path, look the entry point up by its name; the library is unloaded when the
// binding ends. The plug-in manager and the helper program quarry-plugin-call
// both bind through it, so a failure reads the same whichever process calls.
#pragma once

#include "result.hpp"

#include "quarry/platform.h"

#include <string>

namespace quarry {

class PluginBinding {
public:
    PluginBinding(const std::string &path, const char *name);
    ~PluginBinding();
    PluginBinding(const PluginBinding &) = delete;
    PluginBinding &operator=(const PluginBinding &) = delete;

    bool ok() const { return symbol_ != nullptr; }
    // Status::Failed with "LoadLibrary failed. ..." or "GetProcAddress
    // failed. ..." and its reason; Done when bound.
    const OperationResult &failure() const { return failure_; }
    template <typename Fn> Fn get() const { return reinterpret_cast<Fn>(symbol_); }

private:
    qz_library *library_ = nullptr;
    void *symbol_ = nullptr;
    OperationResult failure_;
};

} // namespace quarry
