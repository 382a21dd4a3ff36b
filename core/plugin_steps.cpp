#include "plugin_steps.hpp"

namespace quarry {

OperationResult forget_plugin_on_failure(OperationContext &context, OperationResult result)
{
    if (result.status == OperationResult::Status::Failed)
        context.state.plugin.clear();
    return result;
}

OperationResult call_table_entry(OperationContext &context, const char *name)
{
    return forget_plugin_on_failure(context, context.plugins.callLba(context.state.plugin, name, context.state));
}

OperationResult take_padding_unit(OperationContext &context)
{
    int32_t padding = 0;
    OperationResult r = context.plugins.callNumber(context.state.plugin, "Onpadding", 0, padding);
    if (!r.ok())
        return forget_plugin_on_failure(context, r);
    context.state.paddingUnit = padding;
    context.observer.status(kPanePadding, std::to_string(padding));
    return r;
}

} // namespace quarry
