// Writes the bundled sample archive (a PSP PAK) into a folder:
//   quarry-make-sample FOLDER   ->   FOLDER/SAMPLE.PAK
#include "samples/samples.hpp"

#include "quarry/version.h"

#include <cstdio>
#include <filesystem>

const char kUsage[] = "usage: quarry-make-sample FOLDER\n"
                      "writes the bundled sample archive, a PSP PAK, as FOLDER/SAMPLE.PAK (FOLDER is made\n"
                      "when missing) and prints its path\n";

int main(int argc, char **argv)
{
    // Help and version requests are answered before any argument check and end with status 0.
    if (quarry::answer_help_or_version(argc, argv, "quarry-make-sample", kUsage))
        return 0;
    // An option is not a folder name ("./-x" is).
    if (argc != 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "quarry-make-sample: %s\nsee quarry-make-sample --help\n",
                     argc != 2 ? "give one FOLDER" : "unknown option");
        return 2;
    }
    // Any std::exception from making the folder, building the archive or writing it ends with
    // status 1 and its message; the usage errors above use status 2.
    try {
        std::filesystem::path folder(argv[1]);
        // Does nothing when the folder already exists, so the sample can be rewritten in place.
        std::filesystem::create_directories(folder);
        auto path = folder / "SAMPLE.PAK";
        quarry::samples::write_file(path, quarry::samples::make_pak(quarry::samples::sample_pak_members()));
        std::printf("%s\n", path.string().c_str());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "quarry-make-sample: %s\n", e.what());
        return 1;
    }
    return 0;
}
