// How an operation ended.
#pragma once

#include <string>

namespace quarry {

struct OperationResult {
    enum class Status {
        Done,    // completed; `message` is the completion text
        Failed,  // ended early, the host goes on (binding failures, nothing to do, refused input)
        Stopped, // a "Code ..." failure: the operation ended where it stood; the host goes on, but the
                 // picked plug-in or the input must be looked at before the run is repeated
    };
    // Why a result that callers tell apart ended as it did; the message is
    // for people, the reason for the code that decides.
    enum class Reason {
        None,
        LibraryNotLoaded,     // the plug-in file could not be loaded as a library
        EntryPointMissing,    // the plug-in does not export the entry point asked for
        PluginFileUnreadable, // the picked plug-in's file cannot be opened (Code 0110)
        NotAPlugin,           // the picked file carries no plug-in identity (Code 0013)
    };
    Status status = Status::Done;
    std::string message;
    Reason reason = Reason::None;

    bool ok() const { return status == Status::Done; }
    static OperationResult done(std::string text) { return {Status::Done, std::move(text)}; }
    static OperationResult failed(std::string text, Reason why = Reason::None)
    {
        return {Status::Failed, std::move(text), why};
    }
    static OperationResult stopped(std::string text, Reason why = Reason::None)
    {
        return {Status::Stopped, std::move(text), why};
    }
};

} // namespace quarry
