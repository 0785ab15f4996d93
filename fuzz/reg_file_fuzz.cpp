// Fuzzes the .reg reader: any bytes either fail with a line number or read
// into a registry that writes back as exactly the same bytes.
#include "read_registry.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::optional<host::Registry> registry = ReadOrReject(text);
    if (registry && host::WriteRegFile(*registry) != text)
        std::abort();
    return 0;
}
