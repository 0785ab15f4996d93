// The REGEDIT4 text behind the host registry: read a piece at a time, each
// line checked as soon as it is whole, into a key tree over the text; and
// written back as that same text with the lines of changed values made anew
// and new values added, every other byte as it was. The text and the tree
// take their memory from one budget (memory_budget.h).
#ifndef PELLIKOR_HOST_REGEDIT4_TEXT_H
#define PELLIKOR_HOST_REGEDIT4_TEXT_H

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "failure.h"
#include "key_tree.h"
#include "regedit4_lines.h"

namespace host {

// No line of a registry text is longer; an export's longest are a few KB.
constexpr std::size_t kLongestLine = std::size_t(1) << 20;

// Reads a text of a known size a piece at a time into a registry over it.
class RegTextReader {
public:
    // memoryAllowed: what the text and the tree may take in all.
    // std::bad_alloc where there is no room.
    explicit RegTextReader(std::size_t size, std::size_t memoryAllowed);

    // How much of the text is still to come, and where its next n bytes
    // go, counted as the run's before they are read into. Throws Failure.
    std::size_t room() const { return size_ - have_; }
    char *space(std::size_t n);
    // The next n bytes, at most as many as the last space() gave room for,
    // are in it: checks each line they complete. Throws Failure.
    void add(std::size_t n);
    // All of the text is in: checks what is left, and hands over the
    // registry read. Throws Failure.
    std::unique_ptr<Registry> finish();

private:
    void check(std::size_t from, bool atEnd);
    void checkKind();
    void checkLines(std::size_t from, bool atEnd);
    void checkStart(const Line &line) const;
    void checkLine(const Line &line);
    void checkHeader(const Line &line);
    void openSection(std::string_view line, std::size_t linesStart);
    void closeSection();
    [[noreturn]] void fail(Said what) const { throw Failure(std::move(what), {}, 0, number_ + 1); }
    Failure boundPassedAt(long long line) const;

    std::unique_ptr<Registry> registry_;  // being read
    char *text_;  // the text's room in it
    std::size_t size_;
    std::size_t have_ = 0;
    std::size_t checked_ = 0;                   // where the first line not yet checked starts
    std::size_t nul_ = std::string_view::npos;  // the first NUL byte
    bool kindChecked_ = false;
    long long number_ = 0;  // of the last line checked
    ValueReader value_;
    bool continuing_ = false;  // inside hex data continued with a backslash
    Key *section_ = nullptr;   // the key of the section being read
    std::size_t linesStart_ = 0, linesEnd_ = 0;  // its value lines
};

// The registry's text with its changes, handed to put a stretch at a time.
void WriteRegText(const Registry &registry, const std::function<void(std::string_view)> &put);

}  // namespace host

#endif
