#include "regedit4_text.h"

#include <algorithm>
#include <cstring>

namespace host {

constexpr char kVersion5[] = "Windows Registry Editor Version 5.00";

RegTextReader::RegTextReader(std::size_t size, std::size_t memoryAllowed)
    : registry_(std::make_unique<Registry>(size, memoryAllowed)), text_(registry_->textRoom(0, 0)), size_(size),
      value_(&registry_->memory())  // text_: where the text starts; its bytes are counted by space()
{
}

char *RegTextReader::space(std::size_t n)
{
    try {
        return registry_->textRoom(have_, n);
    } catch (const MemoryBoundPassed &) {
        throw boundPassedAt(number_ + 1);  // the line being read
    }
}

void RegTextReader::add(std::size_t n)
{
    const std::size_t from = kindChecked_ ? have_ : 0;  // the first byte not yet searched for line feeds
    if (nul_ == std::string_view::npos)
        if (const void *nul = std::memchr(text_ + have_, '\0', n))
            nul_ = static_cast<std::size_t>(static_cast<const char *>(nul) - text_);
    have_ += n;
    if (!kindChecked_ && have_ < 64)
        return;  // what kind of file it is shows in its first bytes
    check(from, false);
}

std::unique_ptr<Registry> RegTextReader::finish()
{
    check(checked_, true);
    return std::move(registry_);
}

// Checks the lines from `from` on, and at the end what is left; where the
// registry they fill would take more memory than the run may, the line
// being read is refused, or at the end the last.
void RegTextReader::check(std::size_t from, bool atEnd)
{
    try {
        checkKind();
        checkLines(from, atEnd);
        if (!atEnd)
            return;
        if (number_ == 0)
            throw Failure("empty file; expected the header line REGEDIT4", {}, 0, 1);
        if (continuing_)
            throw Failure("the file ends inside hex data continued with \\", {}, 0, number_);
        closeSection();
        registry_->textRead();
    } catch (const MemoryBoundPassed &) {
        throw boundPassedAt(checked_ < have_ ? number_ + 1 : number_);
    }
}

Failure RegTextReader::boundPassedAt(long long line) const
{
    return Failure("too many keys and values for a file of this size: by this line " + WouldPassTheBound("its"), {}, 0,
                   line);
}

// Files that are some other kind of export, or no text at all, are named as
// such before their bytes are quoted as a bad header.
void RegTextReader::checkKind()
{
    if (kindChecked_)
        return;
    kindChecked_ = true;
    const std::string_view start(text_, std::min<std::size_t>(have_, 64));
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
        const std::string_view rest(text_ + checked_, have_ - checked_);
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
        continuing_ = value_.more(line, number_ + 1);
    } else {
        const std::string_view content = TrimBlanks(line.content);
        if (IsTrivia(content))
            return;  // goes with what follows it
        if (content.front() == '[') {
            openSection(content, end);
            return;
        }
        if (content.front() != '"' && content.front() != '@')
            fail("expected a [key] line, a \"name\"= or @= value, or a ; comment; found " + Shown(content));
        if (!section_)
            fail("value before any [key] line");
        continuing_ = value_.first(line, number_ + 1);
    }
    linesEnd_ = end;
}

void RegTextReader::checkHeader(const Line &line)
{
    if (line.content != "REGEDIT4")
        fail("expected the header line REGEDIT4, found " + Shown(line.content));
    if (line.ended())
        registry_->setLineEnd(line.end());
}

void RegTextReader::openSection(std::string_view line, std::size_t linesStart)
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
    section_ = &registry_->sectionKey(path);
    linesStart_ = linesEnd_ = linesStart;
}

void RegTextReader::closeSection()
{
    if (section_)
        registry_->addSection(*section_, std::string_view(text_ + linesStart_, linesEnd_ - linesStart_));
    section_ = nullptr;
}

// The text is put out as it was, but for the sections of keys whose values
// changed, taken in its order: each changed value's lines are written anew
// where they stand, and values new to the key follow its last section.
// What is kept grows with those sections, not with the text.
void WriteRegText(const Registry &registry, const std::function<void(std::string_view)> &put)
{
    struct Changed {
        const std::string_view *lines;  // in the key's list of sections
        const Key *key;
    };
    std::size_t count = 0;
    for (const Key &key : registry.keys())
        count += key.valuesChanged() ? key.sections().size() : 0;
    std::pmr::vector<Changed> changed(&registry.memory());
    changed.reserve(count);
    for (const Key &key : registry.keys())
        if (key.valuesChanged())
            for (const std::string_view &lines : key.sections())
                changed.push_back(Changed{&lines, &key});
    std::sort(changed.begin(), changed.end(),
              [](const Changed &a, const Changed &b) { return a.lines->data() < b.lines->data(); });

    ValueReader reader(&registry.memory());
    const char *text = registry.text().data();
    const char *from = text;  // the first byte of the text not yet put
    for (const Changed &change : changed) {
        for (ValueLines walk(*change.lines); walk.next(reader);) {
            const Key::Set *set = change.key->entry(reader.name)->set;
            if (!set)
                continue;
            // As the lines stood: each ended as they ended, those between
            // as the first, unless it has no line feed.
            const bool firstEnded = !reader.firstEnd.empty() && reader.firstEnd.back() == '\n';
            put(std::string_view(from, static_cast<std::size_t>(reader.lines.data() - from)));
            put(FormatValue(reader.name, set->type, set->data, firstEnded ? reader.firstEnd : registry.lineEnd(),
                            reader.lastEnd));
            from = reader.lines.data() + reader.lines.size();
        }
        if (change.lines != &change.key->sections().back())
            continue;
        // Values new to the key follow its last section, on lines of their own.
        const char *end = change.lines->data() + change.lines->size();
        bool separated = false;
        for (const Key::Entry &entry : change.key->entries()) {
            if (entry.lastGiven)
                continue;  // rewritten where the text gives it
            if (!separated) {
                put(std::string_view(from, static_cast<std::size_t>(end - from)));
                // On a line of their own: the text's unended last line
                // (the header at least comes before) gets a line end first.
                put(end[-1] == '\n' ? "" : end[-1] == '\r' ? "\n" : registry.lineEnd());
                from = end;
                separated = true;
            }
            put(FormatValue(entry.name, entry.set->type, entry.set->data, registry.lineEnd(), registry.lineEnd()));
        }
    }
    put(std::string_view(from, static_cast<std::size_t>(text + registry.text().size() - from)));
}

}  // namespace host
