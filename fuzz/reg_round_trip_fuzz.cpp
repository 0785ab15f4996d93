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

// Every key a [key] line of the text names is found by its names, one
// below the other.
bool FindsEveryKeyNamed(const std::string &text, const host::Registry &registry)
{
    std::size_t start = 0;
    for (std::size_t end; start < text.size(); start = end + 1) {
        end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        line.erase(0, line.find_first_not_of(" \t"));
        if (line.size() < 2 || line.front() != '[' || line.back() != ']')
            continue;
        const std::string path = line.substr(1, line.size() - 2);
        std::size_t slash = path.find('\\');
        const host::Key *key = registry.findRoot(path.substr(0, slash));
        while (key && slash != std::string::npos) {
            const std::size_t next = path.find('\\', slash + 1);
            key = key->findSubkey(path.substr(slash + 1, next - slash - 1));
            slash = next;
        }
        if (!key)
            return false;
    }
    return true;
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
    if (!FindsEveryKeyNamed(text, registry))
        std::abort();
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
