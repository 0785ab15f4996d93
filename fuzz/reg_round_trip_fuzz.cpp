// Fuzzes the .reg reader and writer together, with every key's values read:
// every key a [key] line names is found; a text whose values were all read
// writes back as the same bytes; one whose values were all updated to what
// they hold, or all set anew to it, reads back as the same keys and values.
#include <cstdio>
#include <vector>

#include "read_registry.h"

namespace {

bool SameAsciiFolded(std::string_view a, std::string_view b)
{
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i]))
            return false;
    return true;
}

void DumpName(std::string_view name, std::string &dump)
{
    dump += std::to_string(name.size()) + ":";
    dump += name;
}

// Every key below key in enumeration order, with its values' names, types
// and bytes.
void Dump(const host::Key &key, std::string &dump)
{
    dump += "[";
    DumpName(key.name(), dump);
    dump += "\n";
    std::size_t values = 0;
    for (; const std::optional<host::Value> value = key.valueAt(values); ++values) {
        DumpName(value->name, dump);
        dump += " " + std::to_string(value->type);
        for (unsigned char byte : value->data) {
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02x", byte);
            dump += hex;
        }
        dump += "\n";
    }
    if (values != key.valueCount())
        FuzzFailure("valueAt gives " + std::to_string(values) + " values, valueCount " +
                    std::to_string(key.valueCount()));
    std::size_t subkeys = 0;
    for (; const host::Key *subkey = key.subkeyAt(subkeys); ++subkeys)
        Dump(*subkey, dump);
    if (subkeys != key.subkeyCount())
        FuzzFailure("subkeyAt gives " + std::to_string(subkeys) + " subkeys, subkeyCount " +
                    std::to_string(key.subkeyCount()));
    dump += "]\n";
}

std::string Dump(const host::Registry &registry)
{
    std::string dump;
    std::size_t roots = 0;
    for (; const host::Key *root = registry.rootAt(roots); ++roots) {
        bool predefined = false;
        for (std::string_view name : host::kRootNames)
            predefined = predefined || SameAsciiFolded(root->name(), name);
        if (!predefined)
            FuzzFailure("a root named \"" + std::string(root->name()) + "\"");
        Dump(*root, dump);
    }
    if (roots != registry.rootCount())
        FuzzFailure("rootAt gives " + std::to_string(roots) + " roots, rootCount " +
                    std::to_string(registry.rootCount()));
    return dump;
}

// Whether some line of the key's sections that gives the value, read alone,
// gives another type or other data than the value holds.
bool LinesDisagree(const host::Key &key, const host::Value &value)
{
    std::vector<std::string_view> given;
    host::ValueReader reader(std::pmr::get_default_resource());
    for (std::string_view lines : key.sections())
        for (host::ValueLines walk(lines); walk.next(reader);)
            if (SameAsciiFolded(reader.name, value.name))
                given.push_back(reader.lines);
    for (std::string_view lines : given) {
        const std::string alone = "REGEDIT4\r\n[HKEY_LOCAL_MACHINE]\r\n" + std::string(lines);
        try {
            const test::RegText text = test::ReadRegText(alone);
            const std::optional<host::Value> given = text.registry().findRoot("HKEY_LOCAL_MACHINE")->valueAt(0);
            if (!given || given->type != value.type || given->data != value.data)
                return true;
        } catch (const host::Failure &e) {
            FuzzFailure("a line of the value \"" + std::string(value.name) + "\", read alone, is rejected: " + e.what.c_str());
        }
    }
    return false;
}

// Sets every value below key anew to what it holds, through update or
// setValue; returns how many update stored. Update stores exactly where
// the lines that give a value not set since it was read disagree.
std::size_t SetEach(host::Key &key, bool throughUpdate)
{
    std::size_t stored = 0;
    for (std::size_t i = 0; const std::optional<host::Value> value = key.valueAt(i); ++i) {
        if (!throughUpdate) {
            key.setValue(value->name, value->type, value->data);
            continue;
        }
        const bool disagree = !value->changed && LinesDisagree(key, *value);
        const std::string name(value->name);
        if ((key.update(value->name, value->type, value->data) == host::Key::Update::kStored) != disagree)
            FuzzFailure("update of \"" + name + "\" to what it holds " +
                        (disagree ? "stores nothing, though its lines disagree"
                                  : "stores it, though its lines agree"));
        stored += disagree;
    }
    for (std::size_t i = 0; host::Key *subkey = key.subkeyAt(i); ++i)
        stored += SetEach(*subkey, throughUpdate);
    return stored;
}

std::size_t SetEach(host::Registry &registry, bool throughUpdate)
{
    std::size_t stored = 0;
    for (std::size_t i = 0; host::Key *root = registry.rootAt(i); ++i)
        stored += SetEach(*root, throughUpdate);
    return stored;
}

// Every key a [key] line of the text names is found by its names, one
// below the other, and by its whole path, and has that path.
void FindEveryKeyNamed(std::string_view text, const host::Registry &registry)
{
    for (std::size_t start = 0, end; start < text.size(); start = end + 1) {
        end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        if (line.size() < 2 || line.front() != '[' || line.back() != ']')
            continue;
        const std::string_view path = line.substr(1, line.size() - 2);
        std::string_view rest = path;
        const host::Key *key = registry.findRoot(host::TakeName(rest));
        while (key && !rest.empty())
            key = key->findSubkey(host::TakeName(rest));
        const std::string shown = "[" + std::string(path) + "]";
        if (!key)
            FuzzFailure("the key of " + shown + " is not found name by name");
        if (registry.find(path) != key)
            FuzzFailure("the key of " + shown + " is not the one found by its whole path");
        if (!SameAsciiFolded(key->path(), path))
            FuzzFailure("the key of " + shown + " has the path " + key->path());
    }
}

std::optional<test::RegText> ReadBack(const std::string &written, const char *how)
{
    try {
        return test::ReadRegText(written);
    } catch (const host::Failure &e) {
        FuzzFailure(std::string("the text written after ") + how + " is rejected at line " +
                    std::to_string(e.line) + ": " + e.what.c_str());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, std::size_t size)
{
    RegInput input;
    if (!SplitRegInput(data, size, input))
        return 0;
    std::optional<test::RegText> parsed = ReadOrReject(input);
    if (!parsed)
        return 0;
    host::Registry &registry = parsed->registry();
    FindEveryKeyNamed(input.text, registry);
    const std::string read = Dump(registry);
    if (parsed->written() != input.text)
        FuzzFailure("the text with every value read does not write back as the same bytes");

    // Updated to what it holds, a value changes the text only where lines
    // that give it disagree; what is written reads back as the same keys and
    // values, with nothing left to update.
    const std::size_t updated = SetEach(registry, true);
    if (Dump(registry) != read)
        FuzzFailure("updating every value to what it holds changes the keys or values");
    const std::string afterUpdate = parsed->written();
    if (updated == 0 && afterUpdate != input.text)
        FuzzFailure("updates that stored nothing change the text");
    if (SetEach(registry, true) != 0)
        FuzzFailure("a second update to the same data stores it again");
    std::optional<test::RegText> again = ReadBack(afterUpdate, "updating every value");
    if (Dump(again->registry()) != read)
        FuzzFailure("the text written after updating every value reads back as other keys or values");
    if (SetEach(again->registry(), true) != 0)
        FuzzFailure("the text written after updating every value reads back with values to update");

    // Set anew, every value's lines are written anew.
    SetEach(registry, false);
    if (Dump(registry) != read)
        FuzzFailure("setting every value to what it holds changes the keys or values");
    again = ReadBack(parsed->written(), "setting every value anew");
    if (Dump(again->registry()) != read)
        FuzzFailure("the text written after setting every value anew reads back as other keys or values");
    return 0;
}
