// The lines of a REGEDIT4 text: where each ends; what a value's lines say,
// read a value at a time into a name, a type and data; a value's lines as
// the registry editor writes them.
#ifndef PELLIKOR_HOST_REGEDIT4_LINES_H
#define PELLIKOR_HOST_REGEDIT4_LINES_H

#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>

#include "failure.h"

namespace host {

struct Line {
    std::string_view raw;      // through its line feed, where it has one
    std::string_view content;  // without its line end: LF, CR LF, or a CR alone where the text ends
    std::string_view end() const { return raw.substr(content.size()); }
    bool ended() const { return !raw.empty() && raw.back() == '\n'; }
};

// The first line of text, the whole of it where no line feed follows. The
// line feed is looked for from `from` on: the caller knows none comes before.
Line FirstLine(std::string_view text, std::size_t from = 0);

// Without spaces and tabs at either end; inline, as it is called for each
// byte of hex data.
inline std::string_view TrimBlanks(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}
// Lines that give nothing, without blanks around them: comments, blank
// lines, and the header again where two exports were pasted into one file.
bool IsTrivia(std::string_view line);
// A short, printable quote of what was found, for messages: its first 40
// bytes, or its last 40 where the end is what matters.
std::string Shown(std::string_view s);
std::string ShownEnd(std::string_view s);

// A value's data. Short data, the usual case, is held without an
// allocation of its own.
using Bytes = std::pmr::string;

// Reads one value, from its "name"= or @= line through the lines that
// continue its hex data, checking each line as it is given. Its strings
// keep their room from one value to the next, so that checking a text's
// values allocates next to nothing; they take it from the memory given.
class ValueReader {
public:
    explicit ValueReader(std::pmr::memory_resource *memory)
        : name(memory), data(memory)
    {
    }

    // The value's first line and its number in the text. Returns whether
    // its data goes on in the next line. Throws Failure, at the line.
    bool first(const Line &line, long long number);
    // The next line of hex data continued with a backslash.
    bool more(const Line &line, long long number);

    // The registry's one rule for a name spelled with escapes (\ and "):
    // spelled is as the text has it between the quotes, name as it reads.
    std::string_view spelled;
    std::pmr::string name;
    bool escaped() const { return spelled.size() != name.size(); }
    std::uint32_t type = 0;
    std::pmr::string data;
    // The value's lines, line ends included, and how its first and its last
    // line end (the same line where it has one).
    std::string_view lines, firstEnd, lastEnd;

private:
    std::string_view readQuoted(std::string_view s, std::pmr::string &out, const char *what);
    std::uint32_t readHexType(std::string_view rest);
    bool readHexBytes(std::string_view rest, bool firstLine);
    void took(const Line &line);
    [[noreturn]] void fail(Said what) const { throw Failure(std::move(what), {}, 0, number_); }

    long long number_ = 0;
};

// The values of lines already checked, one after the other, past the
// comments and blank lines between them: the one walk over value lines.
class ValueLines {
public:
    explicit ValueLines(std::string_view lines) : rest_(lines) {}
    // Reads the next value into reader; false where none is left.
    bool next(ValueReader &reader);

private:
    std::string_view rest_;
};

// A value's lines as the registry editor writes them: lineEnd ends each line
// that hex data continues, lastEnd the last one.
std::string FormatValue(std::string_view name, std::uint32_t type, std::string_view data, std::string_view lineEnd,
                        std::string_view lastEnd);

}  // namespace host

#endif
