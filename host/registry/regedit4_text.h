// The REGEDIT4 text behind the host registry: read a piece at a time, each
// line checked as soon as it is whole, into a key tree over the text; and
// written back as that same text with the lines of changed values made anew
// and new values and keys added, every other byte as it was.
#ifndef PELLIKOR_HOST_REGEDIT4_TEXT_H
#define PELLIKOR_HOST_REGEDIT4_TEXT_H

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "key_tree.h"
#include "regedit4_lines.h"

namespace host {

// No line of a registry text is longer; an export's longest are a few KB.
constexpr std::size_t kLongestLine = std::size_t(1) << 20;
// The memory a text's keys and values may take at most, beside the text
// itself: enough for any export, and a bound for a text that is none.
constexpr std::size_t MemoryAllowed(std::size_t textSize)
{
    return 3 * textSize + (std::size_t(56) << 20);
}

class RegText {
public:
    RegText() = default;  // no text: an empty registry
    // What is made after the text was read may take memoryLeft.
    RegText(std::unique_ptr<char[]> text, std::size_t size, std::vector<Section> sections, std::size_t memoryLeft,
            std::size_t trailerStart, std::string lineEnd);

    Registry &registry() { return registry_; }
    const Registry &registry() const { return registry_; }
    std::string_view text() const { return std::string_view(text_.get(), size_); }

    // The text with the registry's changes, handed to put a stretch at a time.
    void write(const std::function<void(std::string_view)> &put) const;
    std::string written() const;

private:
    std::unique_ptr<char[]> text_;  // never moves: the keys view into it
    std::size_t size_ = 0;
    Registry registry_;
    std::size_t trailerStart_ = 0;  // after the last section's last value line, or its [key] line, or the header
    std::string lineEnd_ = "\r\n";  // as the header line ends
};

// Reads a text of a known size a piece at a time into a registry over it.
class RegTextReader {
public:
    explicit RegTextReader(std::size_t size);  // std::bad_alloc where there is no room

    // Where the next piece goes, and how much may.
    char *space() { return text_.get() + have_; }
    std::size_t room() const { return size_ - have_; }
    // The next n bytes are in space(): checks each line they complete.
    // Throws RegFileError.
    void add(std::size_t n);
    // All of the text is in: checks what is left. Throws RegFileError.
    RegText finish();

private:
    void checkKind();
    void checkLines(std::size_t from, bool atEnd);
    void checkStart(const Line &line) const;
    void checkLine(const Line &line);
    void checkHeader(const Line &line);
    void openSection(std::string_view line);
    void closeSection();
    void spend(std::size_t bytes);
    [[noreturn]] void fail(const std::string &what) const { throw RegFileError(number_ + 1, what); }

    std::unique_ptr<char[]> text_;
    std::size_t size_;
    std::size_t have_ = 0;
    std::size_t checked_ = 0;                   // where the first line not yet checked starts
    std::size_t nul_ = std::string_view::npos;  // the first NUL byte
    bool kindChecked_ = false;
    long long number_ = 0;  // of the last line checked
    ValueReader value_;
    bool continuing_ = false;  // inside hex data continued with a backslash
    bool nameEscaped_ = false;  // the value's name is spelled with escapes
    std::vector<Section> sections_;
    std::size_t linesStart_ = 0, linesEnd_ = 0;  // the value lines of the last section
    std::size_t trailerStart_ = 0;
    std::string lineEnd_ = "\r\n";
    std::size_t memoryLeft_;
    std::size_t dataRoom_ = 0;  // counted of the reader's room for data
};

// A whole text at once, read in pieces of the size given. Throws RegFileError.
RegText ReadRegText(std::string_view text, std::size_t piece = std::size_t(1) << 20);

}  // namespace host

#endif
