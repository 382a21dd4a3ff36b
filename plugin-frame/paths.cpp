#include "quarry/frame/paths.hpp"

namespace quarry {

namespace {
std::string text(const char *s) { return s ? std::string(s) : std::string(); }
} // namespace

PluginPaths::PluginPaths(const char *archiveFolder_, const char *archiveName_, const char *tableFolder_,
                         const char *tableName_, int openMode_)
    : archiveFolder(text(archiveFolder_)), archiveName(text(archiveName_)), tableFolder(text(tableFolder_)),
      tableName(text(tableName_)), openMode(openMode_)
{
}

} // namespace quarry
