/*
 * Prints a registry branch as text and builds the text it should have after a run: ExpectedBranch
 * reads a .reg file into a registry of its own, makes the expected writes and dumps it with
 * DumpBranch, so both sides go through the same Dump. Paths are given below HKEY_LOCAL_MACHINE.
 */
#include "registry_dump.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "reg_text.h"

namespace test {

namespace {

host::Key *Find(const host::Registry &registry, const std::string &path)
{
    return registry.find("HKEY_LOCAL_MACHINE\\" + path);
}

void Dump(const host::Key &key, const std::string &path, std::string &out)
{
    out += "[" + path + "]\n";
    for (std::size_t i = 0; i < key.valueCount(); ++i) {
        const host::Value value = *key.valueAt(i);
        char head[32];
        // A value prints as its name in quotes, its type in decimal and its bytes in hex,
        // separated by commas, as in "V" 3 01,ff.
        std::snprintf(head, sizeof head, "\" %u ", static_cast<unsigned>(value.type));
        out += "\"" + value.name + head;
        for (std::size_t b = 0; b < value.data.size(); ++b) {
            char hex[4];
            // The cast to unsigned char keeps each byte to two digits.
            std::snprintf(hex, sizeof hex, b ? ",%02x" : "%02x", static_cast<unsigned char>(value.data[b]));
            out += hex;
        }
        out += "\n";
    }
    // subkeyAt returns null past the last subkey, which ends the loop; the recursion goes as deep
    // as the branch.
    for (std::size_t i = 0; const host::Key *subkey = key.subkeyAt(i); ++i)
        Dump(*subkey, path + "\\" + std::string(subkey->name()), out);
}

}  // namespace

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string DumpBranch(const host::Registry &registry, const std::string &path)
{
    std::string out;
    if (const host::Key *key = Find(registry, path))
        Dump(*key, path, out);
    return out;
}

std::string ExpectedBranch(const std::string &regFile, const std::vector<Write> &writes, const std::string &path)
{
    test::RegText text = test::ReadRegText(ReadFile(regFile));
    host::Registry &registry = text.registry();
    for (const Write &write : writes) {
        host::Key *key = Find(registry, write.keyPath);
        if (!key)
            throw std::runtime_error("expected write to a key the fixture lacks: " + write.keyPath);
        key->setValue(write.name, write.type, write.data);
    }
    return DumpBranch(registry, path);
}

}  // namespace test
