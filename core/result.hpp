// How an operation ended.
#pragma once

#include <string>

namespace quarry {

struct OperationResult {
    enum class Status {
        Done,    // completed; `message` is the completion text
        Failed,  // ended early, the host goes on (binding failures, nothing to do, refused input)
        Stopped, // a "Code ..." failure after which the desktop program ends
    };
    Status status = Status::Done;
    std::string message;

    bool ok() const { return status == Status::Done; }
    static OperationResult done(std::string text) { return {Status::Done, std::move(text)}; }
    static OperationResult failed(std::string text) { return {Status::Failed, std::move(text)}; }
    static OperationResult stopped(std::string text) { return {Status::Stopped, std::move(text)}; }
};

} // namespace quarry
