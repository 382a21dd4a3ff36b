// The libFuzzer entry of one target: a plug-in's Extract LBA (the plug-in's
// own source is built into this program, QUARRY_FUZZ_PLUGIN names it) or a
// host target (QUARRY_FUZZ_HOST).
#include "harness.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#if defined(QUARRY_FUZZ_PLUGIN)
extern "C" void QUARRY_CALL EXTRACTLBA(const char *archiveFolder, const char *archiveName, const char *tableFolder,
                                       const char *tableName);
extern "C" void QUARRY_CALL REBUILDLBA(const char *archiveFolder, const char *archiveName, const char *tableFolder,
                                       const char *tableName);
extern "C" int32_t QUARRY_CALL Onprobe(const char *folder, const char *name, quarry_probe_found *found);
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    static quarry::fuzz::Sandbox sandbox;
#if defined(QUARRY_FUZZ_PLUGIN)
    static const quarry::fuzz::PluginTarget *target = quarry::fuzz::find_plugin_target(QUARRY_FUZZ_PLUGIN);
    if (!target)
        std::abort();
    const std::string problem = quarry::fuzz::run_plugin(*target, &EXTRACTLBA, &REBUILDLBA, sandbox, data, size, &Onprobe);
#else
    const std::string problem = quarry::fuzz::run_host(QUARRY_FUZZ_HOST, sandbox, data, size);
#endif
    if (!problem.empty()) {
        std::fprintf(stderr, "quarry-fuzz finding: %s\n", problem.c_str());
        std::error_code ec; // abort() skips the sandbox's destructor
        std::filesystem::remove_all(sandbox.path(), ec);
        std::abort();
    }
    return 0;
}
