// The steps of an operation that call the picked plug-in.
#pragma once

#include "operations.hpp"

namespace quarry {

// A binding failure (Status::Failed) forgets the picked plug-in; after a stop
// it stays picked, so the run can be repeated once the input is mended.
OperationResult forget_plugin_on_failure(OperationContext &context, OperationResult result);

// Calls the picked plug-in's EXTRACTLBA or REBUILDLBA with the four path
// texts.
OperationResult call_table_entry(OperationContext &context, const char *name);

// Takes paddingUnit from the picked plug-in's Onpadding and shows it.
OperationResult take_padding_unit(OperationContext &context);

} // namespace quarry
