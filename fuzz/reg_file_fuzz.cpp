// Fuzzes the .reg reader: any text, read in pieces of any size, either fails
// with a line number or reads into a registry that writes back as exactly
// the same bytes; and it reads in pieces as it reads whole.
#include "read_registry.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, std::size_t size)
{
    RegInput input;
    if (!SplitRegInput(data, size, input))
        return 0;
    const std::optional<test::RegText> text = ReadOrReject(input);
    if (text && text->written() != input.text)
        FuzzFailure("an accepted text does not write back as the same bytes");
    return 0;
}
