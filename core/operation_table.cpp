#include "operations.hpp"

namespace quarry {

namespace {

// A new operation is its own file in this folder and one line here.
constexpr OperationEntry kOperations[] = {
    {"extract-lba", extract_lba, nullptr, false},
    {"extract-files", extract_files, nullptr, true},
    {"rebuild-files", rebuild_files, rebuild_files_keep_places, true},
    {"rebuild-lba", rebuild_lba, nullptr, false},
};

} // namespace

std::span<const OperationEntry> operation_table() { return kOperations; }

const OperationEntry *find_operation(std::string_view command)
{
    for (const OperationEntry &entry : kOperations)
        if (command == entry.command)
            return &entry;
    return nullptr;
}

} // namespace quarry
