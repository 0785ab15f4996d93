// Fuzzes the C library of the Windows builds against glibc's in the C locale:
// the same strings and count to both, the same results required (for the
// comparisons, the same sign). The first two bytes give the count; the rest
// is two strings, split at the first NUL.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "libc_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, std::size_t size)
{
    if (size < 2)
        return 0;
    // Up to 1,023: well past the end of most inputs, so counts past the end
    // of either string are common.
    std::size_t count = (data[0] | data[1] << 8) % 1024;
    std::string rest(reinterpret_cast<const char *>(data + 2), size - 2);
    std::size_t nul = rest.find('\0');
    std::string a = rest.substr(0, nul);
    std::string b = nul == std::string::npos ? "" : rest.substr(nul + 1);
    b = b.substr(0, b.find('\0'));

    bool differ = false;
    for (const std::string &difference : test::LibcDifferences(a, b, count)) {
        std::fprintf(stderr, "%s\n", difference.c_str());
        differ = true;
    }
    for (unsigned char c : a) {
        std::string difference = test::ToupperDifference(c);
        if (!difference.empty()) {
            std::fprintf(stderr, "%s\n", difference.c_str());
            differ = true;
        }
    }
    if (differ)
        std::abort();
    return 0;
}
