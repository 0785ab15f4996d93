// Fuzzes the .reg reader and writer together, with every key's values read:
// a file whose values were all read writes back as the same bytes, and one
// whose values were all written anew reads back as the same keys and values.
#include <cstdio>

#include "read_registry.h"

namespace {

const char *const kRoots[] = {
    "HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER",   "HKEY_CLASSES_ROOT",
    "HKEY_USERS",         "HKEY_CURRENT_CONFIG", "HKEY_DYN_DATA",
};

// Every key below key in enumeration order, with its values' names, types
// and bytes; rewrite sets each value anew to what it holds.
void Walk(host::Key &key, std::string &dump, bool rewrite)
{
    dump += "[" + key.name() + "]\n";
    for (std::size_t i = 0; const host::Value *value = key.valueAt(i); ++i) {
        dump += "\"" + value->name + "\" " + std::to_string(value->type);
        for (unsigned char byte : value->data) {
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02x", byte);
            dump += hex;
        }
        dump += "\n";
    }
    if (rewrite)
        for (std::size_t i = 0; const host::Value *value = key.valueAt(i); ++i)
            key.setValue(value->name, value->type, value->data);
    for (std::size_t i = 0; const auto name = key.subkeyName(i); ++i)
        Walk(*key.findSubkey(*name), dump, rewrite);
    dump += "]\n";
}

std::string Walk(host::Registry &registry, bool rewrite)
{
    std::string dump;
    for (const char *name : kRoots)
        if (host::Key *root = registry.findRoot(name))
            Walk(*root, dump, rewrite);
    return dump;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::optional<host::Registry> parsed = ReadOrReject(text);
    if (!parsed)
        return 0;
    host::Registry &registry = *parsed;
    const std::string read = Walk(registry, false);
    if (host::WriteRegFile(registry) != text)
        std::abort();

    if (Walk(registry, true) != read)
        std::abort();
    const std::string rewritten = host::WriteRegFile(registry);
    host::Registry again;
    try {
        again = host::ReadRegFile(rewritten);
    } catch (const host::RegFileError &) {
        std::abort();
    }
    if (Walk(again, false) != read)
        std::abort();
    return 0;
}
