#include "quarry/frame/exports.hpp"

namespace quarry {

std::string filter_text(std::initializer_list<const char *> items)
{
    std::string text;
    for (const char *item : items) {
        text += item;
        text += QUARRY_FILTER_SEPARATOR;
    }
    for (const char *item : {"All files (*.*)", "*.*"}) {
        text += item;
        text += QUARRY_FILTER_SEPARATOR;
    }
    return text;
}

} // namespace quarry
