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
#include "regedit4_values.h"

namespace host {

// No line of a registry text is longer; an export's longest are a few KB.
constexpr std::size_t kLongestLine = std::size_t(1) << 20;

class RegText {
public:
    RegText() = default;  // no text: an empty registry

    Registry &registry() { return registry_; }
    const Registry &registry() const { return registry_; }
    std::string_view text() const { return std::string_view(text_.get(), size_); }

    // The text with the registry's changes, handed to put a stretch at a time.
    void write(const std::function<void(std::string_view)> &put) const;
    std::string written() const;

private:
    friend class RegTextReader;

    std::unique_ptr<char[]> text_;  // never moves: the keys view into it
    std::size_t size_ = 0;
    Registry registry_;
    std::size_t trailerStart_ = 0;  // after the last section's last value line
    std::string lineEnd_ = "\r\n";  // as the header line ends
};

// Reads a text of a known size a piece at a time into a registry over it.
class RegTextReader {
public:
    explicit RegTextReader(std::size_t size);  // std::bad_alloc where there is no room
    ~RegTextReader();

    // Where the next piece goes, and how much may.
    char *space() { return text_.text_.get() + have_; }
    std::size_t room() const { return text_.size_ - have_; }
    // The next n bytes are in space(): checks each line they complete.
    // Throws RegFileError.
    void add(std::size_t n);
    // All of the text is in: checks what is left. Throws RegFileError.
    RegText finish();

private:
    void checkKind();
    void checkLines(bool atEnd);
    void checkLine(std::size_t start, std::size_t end);
    void checkHeaderStart(std::string_view line) const;
    void checkHeader(std::string_view raw, std::string_view content, std::size_t end);
    void openSection(std::string_view line, std::size_t end);
    void closeSection();
    [[noreturn]] void fail(const std::string &what) const { throw RegFileError(number_, what); }

    RegText text_;
    std::size_t have_ = 0;
    std::size_t checked_ = 0;                      // where the first line not yet checked starts
    std::size_t waiting_ = std::string_view::npos;  // where a line not yet whole starts
    std::size_t searched_ = 0;                      // how far it was searched for its end
    std::size_t nul_ = std::string_view::npos;     // the first NUL byte
    bool kindChecked_ = false;
    long long number_ = 0;                         // of the last line checked
    ValueReader values_{ValueReader::kCheck};
    bool continuing_ = false;                      // inside hex data continued with a backslash
    Key *section_ = nullptr;                       // the key of the section being read
    std::size_t bodyStart_ = 0, bodyEnd_ = 0;      // its value lines
    std::string_view lastPath_;                    // of the section before
    std::vector<Key *> lastKeys_;                  // the keys of its path, root first
};

// A whole text at once, read in pieces of the size given. Throws RegFileError.
RegText ReadRegText(std::string_view text, std::size_t piece = std::size_t(1) << 20);

}  // namespace host

#endif
