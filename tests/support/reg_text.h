// A registry read from a text without a file, and the text it writes:
// how the tests, the fuzzers and the benchmarks read and write registries.
#ifndef PELLIKOR_TESTS_REG_TEXT_H
#define PELLIKOR_TESTS_REG_TEXT_H

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "regedit4_text.h"

namespace test {

class RegText {
public:
    RegText() : RegText(std::make_unique<host::Registry>(0, host::MemoryAllowed(0))) {}  // an empty registry
    explicit RegText(std::unique_ptr<host::Registry> registry) : registry_(std::move(registry)) {}

    host::Registry &registry() { return *registry_; }
    const host::Registry &registry() const { return *registry_; }
    std::string written() const
    {
        std::string out;
        host::WriteRegText(*registry_, [&out](std::string_view part) { out += part; });
        return out;
    }

private:
    std::unique_ptr<host::Registry> registry_;
};

// A whole text at once, read in pieces of the size given, as the file is.
// Throws host::Failure.
inline RegText ReadRegText(std::string_view text, std::size_t piece = std::size_t(1) << 20)
{
    host::RegTextReader reader(text.size(), host::MemoryAllowed(text.size()));
    while (reader.room() > 0) {
        const std::size_t n = std::min(std::max<std::size_t>(piece, 1), reader.room());
        std::memcpy(reader.space(n), text.data() + (text.size() - reader.room()), n);
        reader.add(n);
    }
    return RegText(reader.finish());
}

}  // namespace test

#endif
