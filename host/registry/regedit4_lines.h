// The lines of a REGEDIT4 text: where each ends, what it says without the
// blanks around it, how a message quotes it, and the error that names one.
#ifndef PELLIKOR_HOST_REGEDIT4_LINES_H
#define PELLIKOR_HOST_REGEDIT4_LINES_H

#include <stdexcept>
#include <string>
#include <string_view>

namespace host {

// A fault in a registry text, at a line (1-based).
class RegFileError : public std::runtime_error {
public:
    RegFileError(long long line, const std::string &what) : std::runtime_error(what), line_(line) {}
    long long line() const { return line_; }

private:
    long long line_;
};

struct Line {
    std::string_view raw;      // through its line feed, where it has one
    std::string_view content;  // without its line end: LF, CR LF, or a CR alone where the text ends
    std::string_view end() const { return raw.substr(content.size()); }
    bool ended() const { return !raw.empty() && raw.back() == '\n'; }
};

// The first line of text, the whole of it where no line feed follows. The
// line feed is looked for from `from` on: the caller knows none comes before.
Line FirstLine(std::string_view text, std::size_t from = 0);

std::string_view TrimBlanks(std::string_view s);
// Lines that give nothing, without blanks around them: comments, blank
// lines, and the header again where two exports were pasted into one file.
bool IsTrivia(std::string_view line);
// A short, printable quote of what was found, for messages: its first 40
// bytes, or its last 40 where the end is what matters.
std::string Shown(std::string_view s);
std::string ShownEnd(std::string_view s);

}  // namespace host

#endif
