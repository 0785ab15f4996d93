#include "regedit4_text.h"

#include <algorithm>
#include <cstring>


namespace host {

namespace {

constexpr char kVersion5[] = "Windows Registry Editor Version 5.00";

// What ends a line: its raw bytes past its content.
std::string_view EndOf(const Line &line)
{
    return line.raw.substr(line.content.size());
}

}  // namespace

RegTextReader::RegTextReader(std::size_t size)
{
    // Not filled: only the pages read into are ever touched.
    text_.text_.reset(new char[size > 0 ? size : 1]);
    text_.size_ = size;
}

RegTextReader::~RegTextReader() = default;

void RegTextReader::add(std::size_t n)
{
    if (nul_ == std::string_view::npos) {
        const void *nul = std::memchr(space(), '\0', n);
        if (nul)
            nul_ = static_cast<std::size_t>(static_cast<const char *>(nul) - text_.text_.get());
    }
    have_ += n;
    if (!kindChecked_ && have_ < 64)
        return;  // what kind of file it is shows in its first bytes
    checkKind();
    checkLines(false);
}

RegText RegTextReader::finish()
{
    checkKind();
    checkLines(true);
    if (number_ == 0)
        throw RegFileError(1, "empty file; expected the header line REGEDIT4");
    if (continuing_)
        fail("the file ends inside hex data continued with \\");
    closeSection();
    return std::move(text_);
}

// Files that are some other kind of export, or no text at all, are named as
// such before their bytes are quoted as a bad header.
void RegTextReader::checkKind()
{
    if (kindChecked_)
        return;
    kindChecked_ = true;
    const std::string_view start(text_.text_.get(), std::min<std::size_t>(have_, 64));
    auto startsWith = [&](std::string_view prefix) { return start.substr(0, prefix.size()) == prefix; };
    if (start.size() >= 2 && start[0] == '\0' && start[1] == '\0')
        throw RegFileError(1, "the file holds NUL bytes, not text, as a file cut short by a crash can; "
                              "restore it from a copy, or export the registry again as REGEDIT4");
    if (startsWith("\xFF\xFE") || startsWith("\xFE\xFF") || (start.size() >= 2 && (start[0] == '\0' || start[1] == '\0')))
        throw RegFileError(1, std::string("the file is UTF-16 text, as \"") + kVersion5 +
                                  "\" exports are; export the registry as REGEDIT4 instead");
    if (startsWith("\xEF\xBB\xBF"))
        throw RegFileError(1, "the file starts with a UTF-8 byte order mark, which REGEDIT4 files do not have; "
                              "export the registry as REGEDIT4, or save the file without the mark");
    if (startsWith(kVersion5))
        throw RegFileError(1, std::string("the file is a \"") + kVersion5 +
                                  "\" export; export the registry as REGEDIT4 instead");
}

// Checks each whole line not yet checked; at the end, the last one too,
// though no line end follows it. A line not yet whole is checked for what
// can be told of it already, so that a long run of NUL bytes or a line
// without end is refused as soon as it is read.
void RegTextReader::checkLines(bool atEnd)
{
    const char *base = text_.text_.get();
    while (checked_ < have_) {
        if (section_ && !continuing_ && checked_ != waiting_) {  // the most common line
            const char *feed = PlainValueLineEnd(base + checked_, base + have_);
            const std::size_t end = feed ? static_cast<std::size_t>(feed - base) + 1 : 0;
            if (feed && end <= nul_ && end - checked_ <= kLongestLine) {
                ++number_;
                bodyEnd_ = checked_ = end;
                continue;
            }
        }
        const std::size_t from = std::max(checked_, searched_);  // a line not yet whole is searched once
        const auto *newline = static_cast<const char *>(std::memchr(base + from, '\n', have_ - from));
        if (!newline && !atEnd) {
            waiting_ = checked_;
            searched_ = have_;
            ++number_;
            if (number_ == 1)
                checkHeaderStart(std::string_view(base, have_));
            if (nul_ < have_)
                fail("NUL byte in the line");
            if (have_ - checked_ > kLongestLine + 1)
                fail("line longer than 1 MiB");
            --number_;
            return;
        }
        const std::size_t end = newline ? static_cast<std::size_t>(newline - base) + 1 : have_;
        checkLine(checked_, end);
        checked_ = end;
    }
}

void RegTextReader::checkLine(std::size_t start, std::size_t end)
{
    ++number_;
    const Line line = LineOf(std::string_view(text_.text_.get() + start, end - start));
    if (number_ == 1)
        checkHeaderStart(line.raw);  // as when the line is read in pieces, before what follows in it
    if (nul_ < end)
        fail("NUL byte in the line");
    if (line.content.size() > kLongestLine)
        fail("line longer than 1 MiB");
    if (number_ == 1) {
        checkHeader(line.raw, line.content, end);
        return;
    }
    if (continuing_) {
        continuing_ = values_.more(line.content, number_);
        bodyEnd_ = end;
        return;
    }
    const std::string_view content = TrimBlanks(line.content);
    if (IsTrivia(content))
        return;  // goes with what follows it
    if (content.front() == '[') {
        openSection(content, end);
    } else if (content.front() == '"' || content.front() == '@') {
        if (!section_)
            fail("value before any [key] line");
        continuing_ = values_.first(content, number_);
        bodyEnd_ = end;
    } else {
        fail("expected a [key] line, a \"name\"= or @= value, or a ; comment; found " + Shown(content));
    }
}

// A file whose lines end in CR alone reads as one long line.
void RegTextReader::checkHeaderStart(std::string_view line) const
{
    if (line.size() > 9 && line.substr(0, 9) == "REGEDIT4\r" && line[9] != '\n')
        fail("the file's lines end in CR alone; save it with CR LF or LF line ends");
}

void RegTextReader::checkHeader(std::string_view raw, std::string_view content, std::size_t end)
{
    if (content != "REGEDIT4")
        fail("expected the header line REGEDIT4, found " + Shown(content));
    const std::string_view lineEnd = raw.substr(content.size());
    if (!lineEnd.empty() && lineEnd.back() == '\n')
        text_.lineEnd_ = std::string(lineEnd);
    text_.trailerStart_ = end;
}

void RegTextReader::openSection(std::string_view line, std::size_t end)
{
    if (line.back() != ']')
        fail("unterminated key name: " + Shown(line) + " has no closing ]");
    const std::string_view path = line.substr(1, line.size() - 2);
    if (!path.empty() && path.front() == '-')
        fail("deleting a key ([-...]) is not supported in a registry file");
    std::string_view rest = path;
    const std::string_view rootName = TakeName(rest);
    if (!IsRootName(rootName))
        fail("unknown root key " + Shown(rootName) + "; expected one such as HKEY_LOCAL_MACHINE");
    if (path.back() == '\\')
        fail("empty key name at the end of " + ShownEnd(path));
    if (const std::size_t twice = path.find("\\\\"); twice != std::string_view::npos)
        fail("empty key name after " + ShownEnd(path.substr(0, twice + 1)));

    closeSection();
    // Files mostly list keys in order, each path sharing most of the one
    // before: the keys of the names it shares byte for byte are known.
    const std::size_t common = static_cast<std::size_t>(
        std::mismatch(path.begin(), path.begin() + std::min(path.size(), lastPath_.size()), lastPath_.begin()).first -
        path.begin());
    Key *key = &text_.registry_.top();
    std::size_t depth = 0, at = 0;
    for (rest = path; !rest.empty(); ++depth) {
        const std::string_view name = TakeName(rest);
        at += name.size();
        const bool shared = at <= common && (at == lastPath_.size() || lastPath_[at] == '\\');
        if (shared && depth < lastKeys_.size()) {
            key = lastKeys_[depth];
        } else {
            lastKeys_.resize(depth);
            key = &key->subkeyNamedIn(name);
            lastKeys_.push_back(key);
        }
        ++at;  // the backslash
    }
    lastKeys_.resize(depth);
    lastPath_ = path;
    section_ = key;
    bodyStart_ = bodyEnd_ = end;
}

void RegTextReader::closeSection()
{
    if (!section_)
        return;
    section_->addSection(std::string_view(text_.text_.get() + bodyStart_, bodyEnd_ - bodyStart_));
    text_.trailerStart_ = bodyEnd_;
    section_ = nullptr;
}

RegText ReadRegText(std::string_view text, std::size_t piece)
{
    RegTextReader reader(text.size());
    while (reader.room() > 0) {
        const std::size_t n = std::min(std::max<std::size_t>(piece, 1), reader.room());
        std::memcpy(reader.space(), text.data() + (text.size() - reader.room()), n);
        reader.add(n);
    }
    return reader.finish();
}

namespace {

// A stretch of the text replaced, or text put in at a place.
struct Patch {
    std::size_t at, length;
    std::string text;
};

class PatchList {
public:
    PatchList(std::string_view text, const std::string &lineEnd) : text_(text), lineEnd_(lineEnd) {}

    // Each value whose lines are rewritten, values added to keys that have
    // sections, and keys added: the last go together where the sections end.
    void collect(const Key &key, std::string &newSections)
    {
        if (!key.changedBelow())
            return;
        if (!key.sections().empty())
            patchSections(key);
        else
            addSection(key, newSections);
        for (std::size_t i = 0; const Key *subkey = key.subkeyAt(i); ++i)
            collect(*subkey, newSections);
    }

    void add(std::size_t at, std::string text) { patches_.push_back(Patch{at, 0, std::move(text)}); }

    void write(const std::function<void(std::string_view)> &put)
    {
        std::stable_sort(patches_.begin(), patches_.end(), [](const Patch &a, const Patch &b) { return a.at < b.at; });
        char last = '\n';  // the last byte put
        auto putAll = [&](std::string_view part) {
            if (!part.empty()) {
                put(part);
                last = part.back();
            }
        };
        std::size_t from = 0;
        for (const Patch &patch : patches_) {
            putAll(text_.substr(from, patch.at - from));
            // What is added behind the text's unended last line starts a line of its own.
            if (patch.length == 0 && last != '\n')
                putAll(last == '\r' ? "\n" : lineEnd_);
            putAll(patch.text);
            from = patch.at + patch.length;
        }
        putAll(text_.substr(from));
    }

private:
    static bool HasChangedValues(const Key &key)
    {
        for (std::size_t i = 0; const Value *value = key.valueAt(i); ++i)
            if (value->changed)
                return true;
        return false;
    }

    void patchSections(const Key &key)
    {
        if (!HasChangedValues(key))
            return;
        std::string added;
        for (std::size_t i = 0; const Value *value = key.valueAt(i); ++i) {
            if (!value->changed)
                continue;
            if (value->lines.empty())
                added += FormatValue(value->name, value->type, value->data, lineEnd_, lineEnd_);
            for (std::string_view lines : value->lines)
                patches_.push_back(Patch{offset(lines), lines.size(), rewritten(*value, lines)});
        }
        if (!added.empty()) {
            const std::string_view last = key.sections().back();
            add(offset(last) + last.size(), std::move(added));
        }
    }

    void addSection(const Key &key, std::string &newSections)
    {
        if (!HasChangedValues(key))
            return;
        newSections += lineEnd_ + "[" + key.path() + "]" + lineEnd_;
        for (std::size_t i = 0; const Value *value = key.valueAt(i); ++i)
            newSections += FormatValue(value->name, value->type, value->data, lineEnd_, lineEnd_);
    }

    // A value's lines written anew as they stood: the name spelled as they
    // spell it, and each line ended as they end.
    std::string rewritten(const Value &value, std::string_view lines) const
    {
        std::string_view rest = lines;
        const Line first = TakeLine(rest);
        Line last = first;
        while (!rest.empty())
            last = TakeLine(rest);
        // The first line's end breaks the lines between, unless it is no
        // line feed: none, or a CR alone where the text ends.
        const std::string_view firstEnd = EndOf(first);
        return FormatValue(ValueNameOf(first.content), value.type, value.data,
                           firstEnd.empty() || firstEnd.back() != '\n' ? std::string_view(lineEnd_) : firstEnd,
                           EndOf(last));
    }

    std::size_t offset(std::string_view part) const { return static_cast<std::size_t>(part.data() - text_.data()); }

    std::string_view text_;
    const std::string &lineEnd_;
    std::vector<Patch> patches_;
};

}  // namespace

void RegText::write(const std::function<void(std::string_view)> &put) const
{
    if (size_ == 0)
        put("REGEDIT4" + lineEnd_);
    PatchList patches(text(), lineEnd_);
    std::string newSections;
    for (std::size_t i = 0; const Key *root = registry_.rootAt(i); ++i)
        patches.collect(*root, newSections);
    if (!newSections.empty())
        patches.add(trailerStart_, std::move(newSections));
    patches.write(put);
}

std::string RegText::written() const
{
    std::string out;
    write([&out](std::string_view part) { out += part; });
    return out;
}

}  // namespace host
