// The lines of a REGEDIT4 text and what a value line says: read from the
// text's source a piece at a time, each value line checked, or read into a
// name, a type and data.
#ifndef PELLIKOR_HOST_REGEDIT4_LINES_H
#define PELLIKOR_HOST_REGEDIT4_LINES_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "regedit4_text.h"

namespace host {

std::string_view TrimBlanks(std::string_view s);
// A short, printable quote of what was found, for error messages.
std::string Shown(std::string_view s);
// Lines that give nothing: comments, blank lines, and the header again where
// two exports were pasted into one file.
bool IsTrivia(std::string_view line);
// Whether a line is a value in one of the forms nearly every value line
// takes: "name"="string", "name"=hex:xx,xx or "name"=dword:xxxxxxxx, with no
// blanks and nothing continued. Checking these costs a fraction of a full
// read; any other line, good or bad, is left to ValueReader, which names
// what is wrong with it.
bool IsPlainValueLine(std::string_view line);

// Walks the text line by line, reading it from its source a piece at a
// time; each line is its content (no line end) and its raw bytes (with the
// line end), which stay valid until the next line is read.
class Lines {
public:
    Lines(TextSource &source, std::uint64_t from, std::uint64_t to);

    // The usual case, a whole line in the buffer, is kept short enough to
    // be inlined: it is run for every line of the file.
    bool next()
    {
        const auto *found = static_cast<const char *>(std::memchr(buffer_.data() + pos_, '\n', have_ - pos_));
        if (!found)
            return nextAfterReading();
        const std::size_t stop = static_cast<std::size_t>(found - buffer_.data()) + 1;
        raw_ = std::string_view(buffer_.data() + pos_, stop - pos_);
        content_ = raw_.substr(0, raw_.size() - 1 - (raw_.size() > 1 && found[-1] == '\r'));
        pos_ = stop;
        ++number_;
        if (nul_ < stop)
            fail("NUL byte in the line");
        return true;
    }

    std::string_view content() const { return content_; }
    std::string_view raw() const { return raw_; }
    long long number() const { return number_; }
    // Where the current line starts and where the next one does, in the source.
    std::uint64_t start() const { return end() - raw_.size(); }
    std::uint64_t end() const { return base_ + pos_; }
    // A fault in the current line.
    [[noreturn]] void fail(const std::string &what) const;

private:
    static constexpr std::size_t kPiece = 1 << 18;
    static constexpr std::size_t kNoNul = std::numeric_limits<std::size_t>::max();

    bool nextAfterReading();
    void take(std::size_t stop);
    void readMore();

    TextSource &source_;
    std::uint64_t base_;  // where buffer_ starts in the source
    std::uint64_t to_;
    std::vector<char> buffer_;
    std::size_t pos_ = 0, have_ = 0;
    std::size_t nul_ = kNoNul;  // the first NUL byte in the buffer
    bool atEnd_ = false;
    std::string_view raw_, content_;
    long long number_ = 0;
};

// Reads one value, from its "name"= line through its continuation lines.
// Checking a value finds every fault that reading it would, and builds
// nothing: the file is checked whole, but a value is read only when its key
// is first asked for.
class ValueReader {
public:
    enum Mode { kCheck, kRead };
    ValueReader(Lines &lines, Mode mode) : lines_(lines), building_(mode == kRead) {}

    // line: the current line, without blanks around it.
    void read(std::string_view line);

    std::string name;
    std::uint32_t type = 0;
    Bytes data;

private:
    std::string_view readQuoted(std::string_view s, std::string &out, const char *what);
    std::uint32_t readHexType(std::string_view rest);
    void readHexBytes(std::string_view rest);

    Lines &lines_;
    bool building_;
    std::string text_;
    std::string_view quoted_;  // the last quoted string read
};

}  // namespace host

#endif
