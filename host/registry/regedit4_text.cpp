#include "regedit4_text.h"

#include <algorithm>
#include <cstring>

namespace host {

namespace {

constexpr char kVersion5[] = "Windows Registry Editor Version 5.00";

// A section's entry in the reader's list, as that list grows, and in its key's.
constexpr std::size_t kSectionMemory = 2 * sizeof(Section) + 32;

// The keys a section may add beyond those of the section before it: the
// names of its path past those the two paths share.
std::size_t NamesPast(std::string_view path, std::string_view before)
{
    std::size_t names = 0;
    bool shared = true;
    while (!path.empty()) {
        const std::string_view name = TakeName(path);
        shared = shared && !before.empty() && TakeName(before) == name;
        names += !shared;
    }
    return names;
}

}  // namespace

RegTextReader::RegTextReader(std::size_t size)
    : text_(new char[size > 0 ? size : 1]),  // not filled: only the pages read into are touched
      size_(size), memoryLeft_(MemoryAllowed(size))
{
}

void RegTextReader::add(std::size_t n)
{
    const std::size_t from = kindChecked_ ? have_ : 0;  // the first byte not yet searched for line feeds
    if (nul_ == std::string_view::npos)
        if (const void *nul = std::memchr(space(), '\0', n))
            nul_ = static_cast<std::size_t>(static_cast<const char *>(nul) - text_.get());
    have_ += n;
    if (!kindChecked_ && have_ < 64)
        return;  // what kind of file it is shows in its first bytes
    checkKind();
    checkLines(from, false);
}

RegText RegTextReader::finish()
{
    checkKind();
    checkLines(checked_, true);
    if (number_ == 0)
        throw RegFileError(1, "empty file; expected the header line REGEDIT4");
    if (continuing_)
        throw RegFileError(number_, "the file ends inside hex data continued with \\");
    closeSection();
    return RegText(std::move(text_), size_, std::move(sections_), trailerStart_, lineEnd_);
}

// Files that are some other kind of export, or no text at all, are named as
// such before their bytes are quoted as a bad header.
void RegTextReader::checkKind()
{
    if (kindChecked_)
        return;
    kindChecked_ = true;
    const std::string_view start(text_.get(), std::min<std::size_t>(have_, 64));
    auto startsWith = [&](std::string_view prefix) { return start.substr(0, prefix.size()) == prefix; };
    if (start.size() >= 2 && start[0] == '\0' && start[1] == '\0')
        fail("the file holds NUL bytes, not text, as a file cut short by a crash can; "
             "restore it from a copy, or export the registry again as REGEDIT4");
    if (startsWith("\xFF\xFE") || startsWith("\xFE\xFF") || (start.size() >= 2 && (start[0] == '\0' || start[1] == '\0')))
        fail(std::string("the file is UTF-16 text, as \"") + kVersion5 +
             "\" exports are; export the registry as REGEDIT4 instead");
    if (startsWith("\xEF\xBB\xBF"))
        fail("the file starts with a UTF-8 byte order mark, which REGEDIT4 files do not have; "
             "export the registry as REGEDIT4, or save the file without the mark");
    if (startsWith(kVersion5))
        fail(std::string("the file is a \"") + kVersion5 + "\" export; export the registry as REGEDIT4 instead");
}

// Checks each line not yet checked that is whole, and at the end the last
// one too, though no line feed ends it. Line feeds are looked for only in
// the bytes from `from` on: those before were searched when they came. A
// line not yet whole is checked for what can be told of it already, so that
// a run of NUL bytes or a line without end is refused as soon as it is read.
void RegTextReader::checkLines(std::size_t from, bool atEnd)
{
    while (checked_ < have_) {
        const std::string_view rest(text_.get() + checked_, have_ - checked_);
        const Line line = FirstLine(rest, from > checked_ ? from - checked_ : 0);
        checkStart(line);
        if (!line.ended() && !atEnd)
            return;
        checkLine(line);
        ++number_;
        checked_ += line.raw.size();
    }
}

// What can be told of a line before it is whole.
void RegTextReader::checkStart(const Line &line) const
{
    // A file whose lines end in CR alone reads as one long line.
    if (number_ == 0 && line.raw.size() > 9 && line.raw.substr(0, 9) == "REGEDIT4\r" && line.raw[9] != '\n')
        fail("the file's lines end in CR alone; save it with CR LF or LF line ends");
    if (nul_ < checked_ + line.raw.size())
        fail("NUL byte in the line");
    if (line.content.size() > kLongestLine)
        fail("line longer than 1 MiB");
}

void RegTextReader::checkLine(const Line &line)
{
    if (number_ == 0) {
        checkHeader(line);
        return;
    }
    const std::size_t end = checked_ + line.raw.size();
    if (continuing_) {
        continuing_ = value_.more(line.content, number_ + 1);
    } else {
        const std::string_view content = TrimBlanks(line.content);
        if (IsTrivia(content))
            return;  // goes with what follows it
        if (content.front() == '[') {
            openSection(content);
            linesStart_ = linesEnd_ = end;
            return;
        }
        if (content.front() == '"' || content.front() == '@') {
            if (sections_.empty())
                fail("value before any [key] line");
            continuing_ = value_.first(content, number_ + 1);
        } else {
            fail("expected a [key] line, a \"name\"= or @= value, or a ; comment; found " + Shown(content));
        }
    }
    if (!continuing_)  // the whole value is read: what it will take once its key's values are listed
        spend(Key::MemoryOfValue(value_.name.size()));
    linesEnd_ = end;
}

void RegTextReader::checkHeader(const Line &line)
{
    if (line.content != "REGEDIT4")
        fail("expected the header line REGEDIT4, found " + Shown(line.content));
    if (line.ended())
        lineEnd_ = std::string(line.end());
    trailerStart_ = line.raw.size();
}

void RegTextReader::openSection(std::string_view line)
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
    spend(kSectionMemory + Key::MemoryOfKey() * NamesPast(path, sections_.empty() ? "" : sections_.back().path));
    sections_.push_back(Section{path, {}});
}

void RegTextReader::closeSection()
{
    if (sections_.empty() || linesStart_ == 0)
        return;
    sections_.back().lines = std::string_view(text_.get() + linesStart_, linesEnd_ - linesStart_);
    trailerStart_ = linesEnd_;
    linesStart_ = 0;
}

void RegTextReader::spend(std::size_t bytes)
{
    if (bytes > memoryLeft_)
        fail("too many keys and values for a file of this size: by this line they would take more than 4 times "
             "its size plus 64 MiB of memory");
    memoryLeft_ -= bytes;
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

RegText::RegText(std::unique_ptr<char[]> text, std::size_t size, std::vector<Section> sections,
                 std::size_t trailerStart, std::string lineEnd)
    : text_(std::move(text)), size_(size), registry_(std::move(sections)), trailerStart_(trailerStart),
      lineEnd_(std::move(lineEnd))
{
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
    // Keys are visited without recursion: a chain of them may be as deep as
    // the text is long.
    void collect(const Registry &registry, std::string &newSections)
    {
        std::vector<const Key *> waiting;
        for (std::size_t i = registry.rootCount(); i > 0; --i)
            waiting.push_back(registry.rootAt(i - 1));
        while (!waiting.empty()) {
            const Key &key = *waiting.back();
            waiting.pop_back();
            if (!key.changedBelow())
                continue;
            if (key.valuesChanged() && !key.sections().empty())
                patchSections(key);
            else if (key.valuesChanged())
                addSection(key, newSections);
            for (std::size_t i = key.subkeyCount(); i > 0; --i)
                waiting.push_back(key.subkeyAt(i - 1));
        }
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
    void patchSections(const Key &key)
    {
        for (std::string_view lines : key.sections())
            ForEachValue(lines, [&](const ValueReader &reader, std::string_view given) {
                const std::optional<Value> value = key.findValue(reader.name);
                if (value->changed)
                    patches_.push_back(Patch{offset(given), given.size(), rewritten(*value, reader.name, given)});
            });
        std::string added;
        for (std::size_t i = 0; const std::optional<Value> value = key.valueAt(i); ++i)
            if (value->changed && !value->given)
                added += FormatValue(value->name, value->type, value->data, lineEnd_, lineEnd_);
        if (!added.empty()) {
            const std::string_view last = key.sections().back();
            add(offset(last) + last.size(), std::move(added));
        }
    }

    void addSection(const Key &key, std::string &newSections)
    {
        newSections += lineEnd_ + "[" + key.path() + "]" + lineEnd_;
        for (std::size_t i = 0; const std::optional<Value> value = key.valueAt(i); ++i)
            newSections += FormatValue(value->name, value->type, value->data, lineEnd_, lineEnd_);
    }

    // A value's lines written anew as they stood: the name spelled as they
    // spell it, and each line ended as they end. The first line's end breaks
    // the lines between, unless it is no line feed: none, or a CR alone
    // where the text ends.
    std::string rewritten(const Value &value, std::string_view spelled, std::string_view lines) const
    {
        const Line first = FirstLine(lines);
        Line last = first;
        for (std::size_t at = first.raw.size(); at < lines.size(); at += last.raw.size())
            last = FirstLine(lines.substr(at));
        return FormatValue(spelled, value.type, value.data, first.ended() ? first.end() : lineEnd_, last.end());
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
    patches.collect(registry_, newSections);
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
