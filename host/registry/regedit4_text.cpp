#include "regedit4_text.h"

#include <algorithm>
#include <cstring>

namespace host {

namespace {

constexpr char kVersion5[] = "Windows Registry Editor Version 5.00";

// A section of a key whose values changed, as the writer lists it.
struct Changed {
    const Section *section;
    const Key *key;
};

// A section's entry in the reader's list, which holds its old and its new
// room at once as it grows, and in the writer's.
constexpr std::size_t kSectionMemory = 3 * sizeof(Section) + sizeof(Changed);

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
    return RegText(std::move(text_), size_, std::move(sections_), memoryLeft_, trailerStart_, lineEnd_);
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
    // A file whose lines end in CR alone reads as one long line. What is
    // seen first holds the header whole: at least 64 bytes, or all the file.
    if (number_ == 0 && line.raw.size() > 9 && line.raw.substr(0, 9) == "REGEDIT4\r" && line.raw[9] != '\n') {
        if (line.raw.substr(9) == "\r\n")
            fail("the file's lines end in CR CR LF (its line ends were converted to CR LF twice); save it with CR LF "
                 "or LF line ends");
        fail("the file's lines end in CR alone; save it with CR LF or LF line ends");
    }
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
            if (linesEnd_ == linesStart_)  // the section's first value
                spend(Key::MemoryOfSet());
            continuing_ = value_.first(content, number_ + 1);
            nameEscaped_ = content.front() == '"' && content.substr(1, value_.name.size()) != value_.name;
        } else {
            fail("expected a [key] line, a \"name\"= or @= value, or a ; comment; found " + Shown(content));
        }
    }
    if (!continuing_) {  // the whole value is read: what it will take once its key's values are listed
        spend(Key::MemoryOfValue(value_.name.size(), nameEscaped_));
        // The reader keeps the room of its largest data, and a value read
        // again from its lines takes as much once more.
        if (value_.data.capacity() > dataRoom_) {
            spend(2 * (value_.data.capacity() - dataRoom_));
            dataRoom_ = value_.data.capacity();
        }
    }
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
        fail("too many keys and values for a file of this size: by this line the run would take more than 4 times "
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
                 std::size_t memoryLeft, std::size_t trailerStart, std::string lineEnd)
    : text_(std::move(text)), size_(size), registry_(std::move(sections), memoryLeft), trailerStart_(trailerStart),
      lineEnd_(std::move(lineEnd))
{
}

namespace {

// Visits each key whose values changed, in the order of paths, without
// recursion: a chain of keys may be as deep as the text is long. What it
// keeps grows with the depth.
void ForEachChangedKey(const Registry &registry, const std::function<void(const Key &)> &visit)
{
    struct Level {
        const Key *key;    // whose subkeys are visited; null for the roots
        std::size_t next;  // the next of them
    };
    std::vector<Level> levels{{nullptr, 0}};
    while (!levels.empty()) {
        Level &level = levels.back();
        const Key *key = level.key ? level.key->subkeyAt(level.next) : registry.rootAt(level.next);
        ++level.next;
        if (!key)
            levels.pop_back();
        else if (key->changedBelow()) {
            if (key->valuesChanged())
                visit(*key);
            levels.push_back(Level{key, 0});
        }
    }
}

// The lines of the values new to a key since the text was read.
std::string Added(const Key &key, const std::string &lineEnd)
{
    std::string added;
    for (std::size_t i = 0; const std::optional<Value> value = key.valueAt(i); ++i)
        if (value->changed && !value->given)
            added += FormatValue(value->name, value->type, value->data, lineEnd, lineEnd);
    return added;
}

// A value's lines written anew as they stood: the name spelled as they
// spell it, and each line ended as they end. The first line's end breaks
// the lines between, unless it is no line feed: none, or a CR alone where
// the text ends.
std::string Rewritten(const Value &value, std::string_view spelled, std::string_view lines, const std::string &lineEnd)
{
    const Line first = FirstLine(lines);
    Line last = first;
    for (std::size_t at = first.raw.size(); at < lines.size(); at += last.raw.size())
        last = FirstLine(lines.substr(at));
    return FormatValue(spelled, value.type, value.data, first.ended() ? first.end() : lineEnd, last.end());
}

}  // namespace

// The text is put out as it was, but for the sections of keys whose values
// changed, taken in its order: each changed value's lines are written anew
// where they stand, and values new to the key follow its last section. Keys
// that have no section get new ones where the text's sections end. What is
// kept grows with those sections, not with the text.
void RegText::write(const std::function<void(std::string_view)> &put) const
{
    if (size_ == 0)
        put("REGEDIT4" + lineEnd_);
    std::size_t count = 0;  // made to measure, as the text counted it
    ForEachChangedKey(registry_, [&count](const Key &key) { count += key.sections().end() - key.sections().begin(); });
    std::vector<Changed> changed;
    changed.reserve(count);
    std::string newSections;
    ForEachChangedKey(registry_, [&](const Key &key) {
        for (const Section &section : key.sections())
            changed.push_back(Changed{&section, &key});
        if (key.sections().empty())
            newSections += lineEnd_ + "[" + key.path() + "]" + lineEnd_ + Added(key, lineEnd_);
    });
    // Exports come in the order of paths, which is the order visited.
    auto before = [](const Changed &a, const Changed &b) { return a.section->lines.data() < b.section->lines.data(); };
    if (!std::is_sorted(changed.begin(), changed.end(), before))
        std::sort(changed.begin(), changed.end(), before);

    char lastPut = '\n';
    const char *from = text_.get();  // the first byte of the text not yet put
    auto putUpTo = [&](const char *at, std::string_view more) {  // the text up to at, then more
        for (std::string_view part : {std::string_view(from, static_cast<std::size_t>(at - from)), more}) {
            if (!part.empty()) {
                put(part);
                lastPut = part.back();
            }
        }
        from = at;
    };
    auto putAdded = [&](const char *at, const std::string &added) {
        putUpTo(at, "");
        // What is added behind the text's unended last line starts a line of its own.
        if (!added.empty() && lastPut != '\n')
            putUpTo(from, lastPut == '\r' ? "\n" : lineEnd_);
        putUpTo(from, added);
    };
    for (const Changed &change : changed) {
        const std::string_view lines = change.section->lines;
        ForEachValue(lines, [&](const ValueReader &reader, std::string_view given) {
            if (const std::optional<Value> value = change.key->findValue(reader.name); value->changed) {
                putUpTo(given.data(), Rewritten(*value, reader.name, given, lineEnd_));
                from = given.data() + given.size();
            }
        });
        if (change.section == change.key->sections().end() - 1)
            putAdded(lines.data() + lines.size(), Added(*change.key, lineEnd_));
    }
    putAdded(text_.get() + trailerStart_, newSections);
    putUpTo(text_.get() + size_, "");
}

std::string RegText::written() const
{
    std::string out;
    write([&out](std::string_view part) { out += part; });
    return out;
}

}  // namespace host
