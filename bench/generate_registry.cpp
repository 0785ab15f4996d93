// Writes a REGEDIT4 file of about the given size, the drive near the end.
//   generate_registry MEGABYTES FILE [KIND]
// KIND is one of
//   generated  device keys under Enum\SCSI with twelve values each, sorted
//              by path, the drive's key last (the default);
//   export     a depth-first export's order: a Software branch of nested
//              keys, then Enum\SCSI, every list of siblings shuffled, three
//              values a key;
//   sorted     the export's sections sorted by path, a file of its size.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "generated_registry.h"

int main(int argc, char **argv)
{
    const char *kind = argc == 4 ? argv[3] : "generated";
    std::string (*make)(std::size_t) = std::strcmp(kind, "generated") == 0 ? bench::RegFileOfSize
                                       : std::strcmp(kind, "export") == 0  ? bench::ExportOfSize
                                       : std::strcmp(kind, "sorted") == 0  ? bench::SortedExportOfSize
                                                                           : nullptr;
    if ((argc != 3 && argc != 4) || std::atol(argv[1]) <= 0 || make == nullptr) {
        std::fprintf(stderr, "usage: generate_registry MEGABYTES FILE [generated|export|sorted]\n");
        return 2;
    }
    std::ofstream out(argv[2], std::ios::binary);
    out << make(static_cast<std::size_t>(std::atol(argv[1])) << 20);
    if (!out.flush()) {
        std::fprintf(stderr, "generate_registry: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
