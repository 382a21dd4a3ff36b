// quarry-plugin-call: calls one entry point of one plug-in and reports to the
// parent process what came of it, so that a plug-in that stops with a code,
// crashes or hangs ends this process and not the caller.
//
//   quarry-plugin-call --report-fd CHANNEL LIBRARY ENTRY table ARCHIVEFOLDER ARCHIVENAME TABLEFOLDER TABLENAME
//   quarry-plugin-call --report-fd CHANNEL LIBRARY ENTRY number N
//   quarry-plugin-call --report-fd CHANNEL LIBRARY ENTRY text T
//   quarry-plugin-call --report-fd CHANNEL LIBRARY Onprobe probe FOLDER NAME [FOLDER NAME ...]
//
// The report (see core/plugin_call.hpp) holds every message box, a heartbeat
// at the plug-in's message pump steps, and the result or the binding failure.
// A stop with a code ends this process with QZ_STOP_EXIT_STATUS after its
// message box was reported.
#include "plugin_binding.hpp"
#include "plugin_call.hpp"

#include "quarry/cstring.hpp"
#include "quarry/platform.h"
#include "quarry/plugin.h"
#include "quarry/version.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char *g_channel = "";

void send(char kind, const std::string &payload)
{
    const std::string r = quarry::child_report::record(kind, payload);
    qz_channel_write(g_channel, r.data(), r.size());
}

void box(void *, const char *text, int icon)
{
    std::string payload = std::to_string(icon);
    payload += '\0';
    payload += text;
    send(quarry::child_report::kBox, payload);
}

int pump(void *)
{
    static auto last = std::chrono::steady_clock::time_point{};
    const auto now = std::chrono::steady_clock::now();
    if (now - last >= std::chrono::milliseconds(200)) {
        last = now;
        send(quarry::child_report::kHeartbeat, {});
    }
    return 1;
}

const char kUsage[] =
    "usage: quarry-plugin-call --report-fd CHANNEL LIBRARY ENTRY (table A B C D | number N | text T |\n"
    "       probe FOLDER NAME [FOLDER NAME ...])\n"
    "(started by the Quarry programs, not by hand)\n";

int usage()
{
    std::fputs(kUsage, stderr);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    // Only as the one argument: the others are the plug-in's texts.
    if (argc == 2 && quarry::answer_help_or_version(argc, argv, "quarry-plugin-call", kUsage))
        return 0;
    if (argc < 7 || std::string(argv[1]) != "--report-fd")
        return usage();
    g_channel = argv[2];
    const std::string library = argv[3], entry = argv[4], kind = argv[5];
    const bool probe = kind == "probe";
    if ((kind == "table" && argc != 10) || (probe && (argc < 8 || (argc - 6) % 2 != 0)) ||
        (kind != "table" && !probe && argc != 7) || (kind != "table" && kind != "number" && kind != "text" && !probe))
        return usage();
    qz_set_message_box_handler(box, nullptr);
    qz_set_pump_handler(pump, nullptr);

    const quarry::PluginBinding binding(library, entry.c_str());
    if (!binding.ok()) {
        const quarry::OperationResult &failure = binding.failure();
        std::string payload = std::to_string(static_cast<int>(failure.reason));
        payload += '\0';
        payload += failure.message;
        send(quarry::child_report::kBinding, payload);
        return 0;
    }
    void *symbol = binding.get<void *>();
    if (probe) {
        // One load for every file; each answer is reported as soon as it is
        // known, so a file whose probe crashes is told from those before it.
        for (int i = 6; i + 1 < argc; i += 2) {
            quarry_probe_found found{};
            const int32_t confidence = reinterpret_cast<quarry_probe_entry>(symbol)(argv[i], argv[i + 1], &found);
            found.reason[QUARRY_PROBE_TEXT - 1] = '\0';
            found.tableName[QUARRY_PROBE_TEXT - 1] = '\0';
            std::string payload = std::to_string(confidence);
            payload += '\0';
            payload += found.reason;
            payload += '\0';
            payload += found.tableName;
            send(quarry::child_report::kProbe, payload);
        }
    } else if (kind == "table") {
        reinterpret_cast<quarry_lba_entry>(symbol)(argv[6], argv[7], argv[8], argv[9]);
    } else if (kind == "number") {
        const int32_t result = reinterpret_cast<quarry_number_entry>(symbol)(static_cast<int32_t>(std::atol(argv[6])));
        send(quarry::child_report::kNumber, std::to_string(result));
    } else {
        char *text = reinterpret_cast<quarry_text_entry>(symbol)(argv[6]);
        send(quarry::child_report::kText, quarry::CString::Adopt(text).str());
    }
    std::fflush(nullptr);
    return 0;
}
