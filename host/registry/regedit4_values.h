// What the lines of a REGEDIT4 value say, a line at a time: checked, or read
// into a name, a type and data; and a value's lines as the registry editor
// writes them.
#ifndef PELLIKOR_HOST_REGEDIT4_VALUES_H
#define PELLIKOR_HOST_REGEDIT4_VALUES_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace host {

// Short data, the usual case, is held without an allocation of its own.
using Bytes = std::basic_string<unsigned char>;

// A fault in a registry text, at a line (1-based; 0 for the text as a whole).
class RegFileError : public std::runtime_error {
public:
    RegFileError(long long line, const std::string &what) : std::runtime_error(what), line_(line) {}
    long long line() const { return line_; }

private:
    long long line_;
};

struct Line {
    std::string_view raw;      // with its line end
    std::string_view content;  // without it
};
// A line from its raw bytes, which end in its line end, if it has one.
Line LineOf(std::string_view raw);
// Takes the first line off a text; the last may have no line end.
Line TakeLine(std::string_view &text);

std::string_view TrimBlanks(std::string_view s);
// A short, printable quote of what was found, for messages: its first 40
// bytes, or its last 40 where the end is what matters.
std::string Shown(std::string_view s);
std::string ShownEnd(std::string_view s);
// Lines that give nothing, without blanks around them: comments, blank
// lines, and the header again where two exports were pasted into one file.
bool IsTrivia(std::string_view line);
// Where a line that starts at p is a value in a form nearly every value line
// takes ("name"="string", "name"=hex:xx,xx or "name"=dword:xxxxxxxx, with no
// blanks and nothing continued), the line feed that ends it; else null. It
// finds the line's end and checks it in one pass, at a fraction of the cost
// of a full read; any other line, good or bad, is left to ValueReader, which
// names what is wrong with it.
const char *PlainValueLineEnd(const char *p, const char *end);

// Reads one value, from its "name"= or @= line through the lines that
// continue its hex data. Checking finds every fault that reading would, and
// builds nothing.
class ValueReader {
public:
    enum Mode { kCheck, kRead };
    explicit ValueReader(Mode mode) : building_(mode == kRead) {}

    // The value's first line, without blanks around it, and its number in
    // the text. Returns whether its data goes on in the next line.
    bool first(std::string_view line, long long number);
    // The next line of hex data continued with a backslash.
    bool more(std::string_view line, long long number);

    std::string name;
    std::uint32_t type = 0;
    Bytes data;

private:
    std::string_view readQuoted(std::string_view s, std::string &out, const char *what);
    std::uint32_t readHexType(std::string_view rest);
    bool readHexBytes(std::string_view rest, bool firstLine);
    [[noreturn]] void fail(const std::string &what) const { throw RegFileError(number_, what); }

    bool building_;
    long long number_ = 0;
    std::string text_;
    std::string_view quoted_;  // the last quoted string read, escapes and all
};

// The name that a good value line gives, as that line spells it.
std::string ValueNameOf(std::string_view line);

// A value's lines as the registry editor writes them: lineEnd ends each line
// that hex data continues, lastEnd the last one.
std::string FormatValue(std::string_view name, std::uint32_t type, const Bytes &data, std::string_view lineEnd,
                        std::string_view lastEnd);

}  // namespace host

#endif
