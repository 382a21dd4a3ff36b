// Writes the bundled sample archive (a PSP PAK) into a folder:
//   quarry-make-sample FOLDER   ->   FOLDER/SAMPLE.PAK
#include "samples/samples.hpp"

#include <cstdio>
#include <filesystem>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: quarry-make-sample FOLDER\n");
        return 2;
    }
    try {
        std::filesystem::path folder(argv[1]);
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
