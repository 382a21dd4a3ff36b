// Runs one plug-in's Extract LBA on one archive:
//   quarry-extract-lba PLUGIN.qzv ARCHIVE
#include "quarry/plugin.h"

#include <cstdio>
#include <filesystem>
#include <string>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: quarry-extract-lba PLUGIN.qzv ARCHIVE\n");
        return 2;
    }
    // The plug-in entry takes the archive's folder, ending in a slash, and its bare file name as
    // separate arguments. The path is made absolute first so it has a parent folder even when
    // given as a bare name.
    std::filesystem::path archive = std::filesystem::absolute(argv[2]);
    std::string folder = archive.parent_path().string() + "/";
    std::string name = archive.filename().string();
    qz_library *library = qz_library_load(argv[1]);
    if (!library) {
        std::fprintf(stderr, "LoadLibrary failed. \nError code: %d\n", qz_library_last_error());
        return 1;
    }
    auto entry = reinterpret_cast<quarry_lba_entry>(qz_library_symbol(library, "EXTRACTLBA"));
    if (!entry) {
        std::fprintf(stderr, "GetProcAddress failed. \nError code: %d\n", qz_library_last_error());
        qz_library_free(library);
        return 1;
    }
    // The two remaining arguments are passed empty. The library is freed once the call returns,
    // and the exit status is 0 whatever the entry did.
    entry(folder.c_str(), name.c_str(), "", "");
    qz_library_free(library);
    return 0;
}
