// A plug-in for testing the host without a real format. Its behaviour comes
// from files beside the designated file and from the environment:
//   EXTRACTLBA copies <designated>.fake-LBA and <designated>.fake-vrn into
//   the LBA list and the record file (a missing one is not written);
//   REBUILDLBA copies the relink list to <designated>.fake-relinked;
//   QUARRY_FAKE_PADDING and QUARRY_FAKE_OPENMODE set paddingUnit and openMode;
//   QUARRY_FAKE_TROUBLE makes EXTRACTLBA misbehave after it has begun the LBA
//   list: "stop" stops with a code, "crash" aborts, "hang" never returns,
//   "box" shows a message box and goes on.
#include "quarry/frame/exports.hpp"
#include "quarry/frame/files.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

int32_t from_environment(const char *name, int32_t fallback)
{
    const char *value = std::getenv(name);
    return value ? static_cast<int32_t>(std::atoi(value)) : fallback;
}

void copy_if_present(const std::string &from, const std::string &to)
{
    // Removed first: mingw-w64's copy_file cannot tell two files apart to overwrite one.
    std::error_code ec;
    if (std::filesystem::exists(from, ec)) {
        std::filesystem::remove(to, ec);
        std::filesystem::copy_file(from, to, ec);
    }
}

quarry::PluginPaths paths_of(const char *a, const char *b, const char *c, const char *d)
{
    return quarry::PluginPaths(a, b, c, d, from_environment("QUARRY_FAKE_OPENMODE", 1));
}

} // namespace

extern "C" QUARRY_EXPORT void QUARRY_CALL EXTRACTLBA(const char *a, const char *b, const char *c, const char *d)
{
    auto paths = paths_of(a, b, c, d);
    if (const char *trouble = std::getenv("QUARRY_FAKE_TROUBLE")) {
        const std::string how = trouble;
        if (how == "box") {
            qz_message_box("The fake plug-in has something to say.", QZ_ICON_EXCLAMATION);
        } else {
            quarry::OutputFile list(paths.lbaList(), "Code 102 - Error Opening %s");
            list.write("half a list");
            std::fflush(list.stream());
            if (how == "stop")
                quarry::stop_damaged_table(paths.bigFile(), "the fake plug-in stops here");
            if (how == "crash")
                std::abort();
            for (;;)
                std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    }
    const std::string base = paths.designatedFolder() + paths.designatedName();
    copy_if_present(base + ".fake-LBA", paths.lbaList());
    copy_if_present(base + ".fake-vrn", paths.recordFile());
}

extern "C" QUARRY_EXPORT void QUARRY_CALL REBUILDLBA(const char *a, const char *b, const char *c, const char *d)
{
    auto paths = paths_of(a, b, c, d);
    copy_if_present(paths.relinkList(), paths.designatedFolder() + paths.designatedName() + ".fake-relinked");
}

extern "C" QUARRY_EXPORT char *QUARRY_CALL OnOpen1(const char *) { return qz_string_new(quarry::filter_text({"Fake(*.FAK)", "*.FAK"}).c_str()); }
extern "C" QUARRY_EXPORT char *QUARRY_CALL OnOpen2(const char *) { return qz_string_new(quarry::filter_text({"Fake table(*.FTB)", "*.FTB"}).c_str()); }
extern "C" QUARRY_EXPORT char *QUARRY_CALL Onfileid(const char *) { return qz_string_new("Fake format for tests"); }
extern "C" QUARRY_EXPORT int32_t QUARRY_CALL Onpadding(int32_t) { return from_environment("QUARRY_FAKE_PADDING", 2048); }
extern "C" QUARRY_EXPORT int32_t QUARRY_CALL Onopencheck(int32_t) { return from_environment("QUARRY_FAKE_OPENMODE", 1); }
