// The REGEDIT4 text: read into the key tree and written back. A file read and
// written unchanged comes back byte for byte; a changed value is written in
// the form regedit itself would use. The text is read in pieces and never
// held whole: reading checks all of it and keeps where each section stands,
// and a key's subkeys and values are read from it when first asked for.
#ifndef PELLIKOR_HOST_REGEDIT4_TEXT_H
#define PELLIKOR_HOST_REGEDIT4_TEXT_H

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "key_tree.h"

namespace host {

class RegFileError : public std::runtime_error {
public:
    RegFileError(long long line, const std::string &what) : std::runtime_error(what), line_(line) {}
    long long line() const { return line_; }  // 1-based; 0 for the text as a whole

private:
    long long line_;
};

// Where the text is read from; the registry keeps it, and reads a key's
// lines from it again when the key is first asked for. Two threads may
// read from it at once.
class TextSource {
public:
    virtual ~TextSource() = default;
    // Reads up to size bytes at offset into buffer; returns how many, 0 at
    // the end. Throws when it cannot.
    virtual std::size_t read(std::uint64_t offset, char *buffer, std::size_t size) = 0;
    virtual std::uint64_t size() const = 0;
};

// Where the text is written. Stretches that stand as they were read are
// handed as where they stand in the source, so that a file can copy them
// from itself; lines made anew are handed as text.
class TextSink {
public:
    virtual ~TextSink() = default;
    virtual void copy(std::uint64_t offset, std::uint64_t length) = 0;
    virtual void put(std::string_view text) = 0;
};

// Throw RegFileError on the first line that is not REGEDIT4.
Registry ReadRegFile(std::string text);
Registry ReadRegFile(std::unique_ptr<TextSource> source);

void WriteRegFile(const Registry &registry, TextSink &sink);
std::string WriteRegFile(const Registry &registry);

// One value's line(s) as regedit writes them, ending in lineEnd.
std::string FormatValue(const Value &value, const std::string &lineEnd);

}  // namespace host

#endif
