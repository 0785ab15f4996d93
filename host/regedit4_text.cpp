#include "regedit4_text.h"

#include "large_array.h"
#include "regedit4_lines.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numeric>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

namespace host {

namespace {

constexpr std::string_view kRoots[] = {
    "HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER",   "HKEY_CLASSES_ROOT",
    "HKEY_USERS",         "HKEY_CURRENT_CONFIG", "HKEY_DYN_DATA",
};

// How many bytes two strings share from their start.
std::size_t CommonPrefix(std::string_view a, std::string_view b)
{
    const std::size_t n = std::min(a.size(), b.size());
    std::size_t i = 0;
    while (i + 8 <= n && std::memcmp(a.data() + i, b.data() + i, 8) == 0)  // paths in a row share much
        i += 8;
    while (i < n && a[i] == b[i])
        ++i;
    return i;
}

// PathLess, below, for paths known to share their first from bytes.
bool PathLessFrom(std::string_view a, std::string_view b, std::size_t from)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = from; i < n; ++i) {
        if (a[i] == b[i])
            continue;
        auto rank = [](char c) -> unsigned { return c == '\\' ? 0u : FoldChar(c); };
        if (rank(a[i]) != rank(b[i]))
            return rank(a[i]) < rank(b[i]);
    }
    return a.size() < b.size();
}

// Orders key paths as their keys enumerate: name by name, each as FoldedLess
// orders names. A key's path thus comes before those of all keys below it,
// and those come together.
bool PathLess(std::string_view a, std::string_view b)
{
    return PathLessFrom(a, b, CommonPrefix(a, b));
}

// Where a section gives a value: its line and any continued from it, and
// the comments and blank lines before them.
struct ValueLine {
    Value *value;
    std::uint64_t leadingStart, sourceStart, sourceEnd;
    std::string spelling;  // the name as these lines give it, when not as the value has it
};

// Where a section stands in the text, and the path of its key: the part of
// it after what it shares with the path before, name for name, as files
// list keys in order and a key's path mostly repeats the last one's.
struct Section {
    std::uint64_t start;
    std::uint64_t bodyStart;  // after its [key] line
    std::uint32_t suffix;     // where the rest of the path is kept
    std::uint32_t shared;     // bytes shared with the path before, up to a name's start or its end
};

// What reading a stretch of the text finds: where its sections stand, and
// the paths of their keys.
struct Part {
    LargeArray<Section> sections;
    LargeArray<char> suffixes;  // of the paths, back to back
    std::string lastPath;       // whole
    bool sorted = true;         // by PathLess already
    std::uint64_t headerEnd = 0;
    std::uint64_t pending = 0;  // where the lines after the last section or value start
    std::uint64_t end = 0;
    char lastByte = '\n';
    std::string lineEnd = "\r\n";

    std::string_view suffixOf(std::size_t section) const
    {
        const std::size_t from = sections[section].suffix;
        const std::size_t to = section + 1 < sections.size() ? sections[section + 1].suffix : suffixes.size();
        return std::string_view(suffixes.data() + from, to - from);
    }
    std::size_t pathLength(std::size_t section) const { return sections[section].shared + suffixOf(section).size(); }

    // Where a text is not in order, its keys are sorted by whole paths.
    void keepWholePaths()
    {
        LargeArray<char> whole;
        std::string path;
        for (std::size_t i = 0; i < sections.size(); ++i) {
            path.resize(sections[i].shared);
            path += suffixOf(i);
            if (whole.size() + path.size() > std::numeric_limits<std::uint32_t>::max())
                throw RegFileError(0, "the file's key names take more than 4 GB");
            sections[i].suffix = static_cast<std::uint32_t>(whole.size());
            sections[i].shared = 0;
            whole.insert(whole.end(), path.begin(), path.end());
        }
        suffixes = std::move(whole);
    }
};

// What the text keeps of what it read, to give keys their subkeys and values
// and to write it back as it was. The text is a header line, sections, and a
// trailer, back to back; each section holds the comments and blank lines
// before its [key] line, that line, and the value lines of its key that it
// gives, up to the last.
class TextLayout : public KeySource {
public:
    std::unique_ptr<TextSource> source;
    std::uint64_t headerEnd = 0;
    std::uint64_t trailerStart = 0, size = 0;
    std::string lineEnd = "\r\n";
    // What ends the text's last line where the file ends inside it: a line
    // written after it must not run on from it.
    std::string lastLineEnd;
    // The text as one or two readers found it, in its order; sections are
    // counted on from one part to the next.
    std::vector<Part> parts;
    std::uint32_t sectionCount = 0;
    // Sections by PathLess, each key's in the order of the text; empty where
    // the text lists them so already, as files mostly do.
    LargeArray<std::uint32_t> order;

    const Section &section(std::uint32_t index) const
    {
        const Place at = placeOf(index);
        return at.part.sections[at.index];
    }
    std::string_view suffixOf(std::uint32_t index) const
    {
        const Place at = placeOf(index);
        return at.part.suffixOf(at.index);
    }
    std::uint32_t sectionAt(std::uint32_t rank) const { return order.empty() ? rank : order[rank]; }
    std::size_t pathLengthAt(std::uint32_t rank) const
    {
        const Place at = placeOf(sectionAt(rank));
        return at.part.pathLength(at.index);
    }
    std::uint64_t bodyEnd(std::uint32_t index) const
    {
        return index + 1 < sectionCount ? section(index + 1).start : trailerStart;
    }

    // Roots, like all keys, take the name as their first section gives it.
    void addRoots(Registry &registry)
    {
        forEachName(0, sectionCount, 0,
                    [&](std::string_view name, Range range) { registry.addSourceRoot(name, range); });
    }

    void readSubkeys(Key &key) override
    {
        const Range range = key.sourceRange();
        const std::size_t length = PathLength(key);
        std::uint32_t first = range.first;
        while (first < range.end && pathLengthAt(first) == length)
            ++first;
        // Room for as many names as can start here: a path that shares more
        // than the key's path and a separator with the one before gives the
        // same name. So a key high up, with thousands of sections below it
        // but few subkeys, takes little.
        std::size_t most = 0;
        for (std::uint32_t rank = first; rank < range.end; ++rank)
            most += !order.empty() || section(rank).shared <= length + 1;
        key.reserveSubkeys(most);
        forEachName(first, range.end, length + 1,
                    [&](std::string_view name, Range below) { key.addSourceSubkey(name, below); });
    }

    void readValues(Key &key) override
    {
        const Range range = key.sourceRange();
        const std::size_t length = PathLength(key);
        for (std::uint32_t rank = range.first; rank < range.end && pathLengthAt(rank) == length; ++rank) {
            const bool last = rank + 1 == range.end || pathLengthAt(rank + 1) != length;
            readSection(sectionAt(rank), key, last);
        }
    }

    // Returns whether what it wrote ends in the text's last line, unended.
    bool write(TextSink &sink) const;
    // Ends that line, where a line follows it.
    void endLastLine(bool &lineOpen, TextSink &sink) const
    {
        if (lineOpen)
            sink.put(lastLineEnd);
        lineOpen = false;
    }
    // The values a key gained since it was read, in the order it gained them.
    void putNewValues(const Key &key, bool &lineOpen, TextSink &sink) const;

private:
    // The value lines of a section whose key's values were read.
    struct ReadSection {
        Key *key;
        bool lastOfKey;  // where values the key gains are written
        std::vector<ValueLine> lines;
    };

    // The part that holds a section, and the section's index in it.
    struct Place {
        const Part &part;
        std::uint32_t index;
    };
    Place placeOf(std::uint32_t section) const
    {
        std::size_t part = 0;
        for (; part + 1 < parts.size() && section >= parts[part].sections.size(); ++part)
            section -= static_cast<std::uint32_t>(parts[part].sections.size());
        return {parts[part], section};
    }

    static std::size_t PathLength(const Key &key)
    {
        std::size_t length = key.name().size();
        for (const Key *above = key.parent(); above; above = above->parent())
            length += above->name().size() + 1;
        return length;
    }

    // Calls add with each name that the paths ranked first to end give at
    // from, with the ranks of the paths that give it; the name as the first
    // of them in the text spells it. A path that shares more than from with
    // the one before gives its name; else the name is in its own suffix.
    template <typename Add>
    void forEachName(std::uint32_t first, std::uint32_t end, std::size_t from, Add add) const
    {
        auto nameAt = [&](std::uint32_t rank) {
            const std::uint32_t index = sectionAt(rank);
            const std::string_view suffix = suffixOf(index).substr(from - section(index).shared);
            return suffix.substr(0, suffix.find('\\'));
        };
        auto sameName = [&](std::uint32_t rank, std::string_view name) {
            return (order.empty() && section(rank).shared > from) || SameName(nameAt(rank), name);
        };
        while (first < end) {
            const std::string_view name = nameAt(first);
            std::uint32_t spelled = first, next = first + 1;
            for (; next < end && sameName(next, name); ++next)
                if (sectionAt(next) < sectionAt(spelled))
                    spelled = next;
            add(nameAt(spelled), Range{first, next});
            first = next;
        }
    }

    void readSection(std::uint32_t section, Key &key, bool last);

    std::unordered_map<std::uint32_t, ReadSection> read_;
};

// Reads one section's value lines into its key, when its values are first
// asked for. They were checked with the rest of the text.
void TextLayout::readSection(std::uint32_t section, Key &key, bool last)
{
    ReadSection &read = read_[section];
    read.key = &key;
    read.lastOfKey = last;
    const std::uint64_t bodyStart = this->section(section).bodyStart;
    Lines lines(*source, bodyStart, bodyEnd(section));
    ValueReader reader(lines, ValueReader::kRead);
    std::uint64_t pending = bodyStart;
    while (lines.next()) {
        std::string_view line = TrimBlanks(lines.content());
        if (IsTrivia(line))
            continue;
        const std::uint64_t start = lines.start();
        reader.read(line);
        Value &value = key.readValue(reader.name, reader.type, std::move(reader.data));
        std::string spelling = value.name == reader.name ? std::string() : reader.name;
        read.lines.push_back(ValueLine{&value, pending, start, lines.end(), std::move(spelling)});
        pending = lines.end();
    }
}

void TextLayout::putNewValues(const Key &key, bool &lineOpen, TextSink &sink) const
{
    for (std::size_t i = 0; const Value *value = key.valueInOrderAdded(i); ++i) {
        if (value->fromSource)
            continue;
        endLastLine(lineOpen, sink);
        sink.put(FormatValue(*value, lineEnd));
    }
}

// Keys that gained values and have no section of the file: one each at the
// end, in the order of enumeration.
void PutNewSections(const Key &key, std::string &path, const TextLayout &layout, bool &lineOpen, TextSink &sink)
{
    if (!key.changedBelow())
        return;
    const KeySource::Range range = key.sourceRange();
    const bool hasSection = range.first < range.end && layout.pathLengthAt(range.first) == path.size();
    if (!hasSection && key.valueCount() > 0) {
        layout.endLastLine(lineOpen, sink);
        sink.put(layout.lineEnd + "[" + path + "]" + layout.lineEnd);
        layout.putNewValues(key, lineOpen, sink);  // all of them: the text gave it none
    }
    key.forEachOpenedSubkey([&](const Key &subkey) {
        const std::size_t length = path.size();
        path += "\\" + subkey.name();
        PutNewSections(subkey, path, layout, lineOpen, sink);
        path.resize(length);
    });
}

bool TextLayout::write(TextSink &sink) const
{
    bool lineOpen = false;  // what was written last is the text's unended last line
    auto copy = [&](std::uint64_t from, std::uint64_t to) {
        if (to > from) {
            sink.copy(from, to - from);
            lineOpen = to == size;
        }
    };
    if (headerEnd == 0)
        sink.put("REGEDIT4" + lineEnd);
    copy(0, headerEnd);
    for (std::uint32_t i = 0; i < sectionCount; ++i) {
        const Section &section = this->section(i);
        auto read = read_.find(i);
        if (read == read_.end()) {  // as it stands in the file
            copy(section.start, bodyEnd(i));
            continue;
        }
        copy(section.start, section.bodyStart);
        for (const ValueLine &line : read->second.lines) {
            copy(line.leadingStart, line.sourceStart);
            if (!line.value->rewritten) {
                copy(line.sourceStart, line.sourceEnd);
                continue;
            }
            lineOpen = false;
            if (line.spelling.empty()) {
                sink.put(FormatValue(*line.value, lineEnd));
            } else {  // each line keeps the name as it spells it
                Value spelled = *line.value;
                spelled.name = line.spelling;
                sink.put(FormatValue(spelled, lineEnd));
            }
        }
        if (read->second.lastOfKey)
            putNewValues(*read->second.key, lineOpen, sink);
    }
    return lineOpen;
}

// A section takes at least a line such as [HKEY_USERS] with its line end.
constexpr std::uint64_t kShortestSection = 13;

// Checks a stretch of the text, so that any fault is found with its line
// before anything runs, and keeps where each section stands; keys and values
// are made only when first asked for.
class PartReader {
public:
    // The stretch from offset from to offset to, which starts the text
    // (header) or a line that starts a section.
    PartReader(TextSource &source, std::uint64_t from, std::uint64_t to, bool header)
        : source_(source), lines_(source, from, to), values_(lines_, ValueReader::kCheck), header_(header)
    {
        part_.pending = from;
        // Room for all the stretch could hold, so that the arrays never
        // move: only the memory they use is touched.
        const std::uint64_t room = to - from;
        part_.sections.reserve(static_cast<std::size_t>(room / kShortestSection + 1));
        part_.suffixes.reserve(static_cast<std::size_t>(room));
    }

    Part read()
    {
        if (header_)
            readHeader();
        while (lines_.next()) {
            if (!part_.sections.empty() && IsPlainValueLine(lines_.content())) {  // the most common line
                part_.pending = lines_.end();
                continue;
            }
            std::string_view line = TrimBlanks(lines_.content());
            if (IsTrivia(line)) {
                continue;  // stays pending, for the next section or value
            } else if (line.front() == '[') {
                readSection(line);
            } else if (line.front() == '"' || line.front() == '@') {
                if (part_.sections.empty())
                    fail("value before any [key] line");
                values_.read(line);
                part_.pending = lines_.end();
            } else {
                fail("expected a [key] line, a \"name\"= or @= value, or a ; comment; found " + Shown(line));
            }
        }
        part_.end = lines_.end();
        if (!lines_.raw().empty())
            part_.lastByte = lines_.raw().back();
        return std::move(part_);
    }

private:
    [[noreturn]] void fail(const std::string &what) const { lines_.fail(what); }

    // Files that are some other kind of export are named as such, before
    // their bytes are quoted as a bad header.
    void checkKind() const
    {
        char bytes[64];
        const std::string_view start(bytes, source_.read(0, bytes, sizeof bytes));
        const char kVersion5[] = "Windows Registry Editor Version 5.00";
        auto startsWith = [&](std::string_view prefix) { return start.substr(0, prefix.size()) == prefix; };
        bool utf16 = startsWith("\xFF\xFE") || startsWith("\xFE\xFF") ||
                     (start.size() >= 2 && (start[0] == '\0' || start[1] == '\0'));
        if (utf16)
            throw RegFileError(1, std::string("the file is UTF-16 text, as \"") + kVersion5 +
                                      "\" exports are; export the registry as REGEDIT4 instead");
        if (startsWith("\xEF\xBB\xBF"))
            throw RegFileError(1, "the file starts with a UTF-8 byte order mark, which REGEDIT4 files do not have; "
                                  "export the registry as REGEDIT4, or save the file without the mark");
        if (startsWith(kVersion5))
            throw RegFileError(1, std::string("the file is a \"") + kVersion5 +
                                      "\" export; export the registry as REGEDIT4 instead");
    }

    void readHeader()
    {
        checkKind();
        if (!lines_.next())
            throw RegFileError(1, "empty file; expected the header line REGEDIT4");
        if (lines_.content() != "REGEDIT4")
            fail("expected the header line REGEDIT4, found " + Shown(lines_.content()));
        part_.headerEnd = part_.pending = lines_.end();
        if (lines_.raw().size() >= 2 && lines_.raw()[lines_.raw().size() - 2] == '\r')
            part_.lineEnd = "\r\n";
        else if (lines_.raw().back() == '\n')
            part_.lineEnd = "\n";
    }

    void readSection(std::string_view line)
    {
        if (line.back() != ']')
            fail("unterminated key name: " + Shown(line) + " has no closing ]");
        std::string_view path = line.substr(1, line.size() - 2);
        if (!path.empty() && path.front() == '-')
            fail("deleting a key ([-...]) is not supported in a registry file");

        std::string_view rootName = path.substr(0, path.find('\\'));
        bool known = false;
        for (std::string_view root : kRoots)
            known = known || SameName(rootName, root);
        if (!known)
            fail("unknown root key " + Shown(rootName) + "; expected one such as HKEY_LOCAL_MACHINE");
        if (path.back() == '\\' || path.find("\\\\") != std::string_view::npos)
            fail("empty key name in " + Shown(line));

        if (part_.suffixes.size() + path.size() > std::numeric_limits<std::uint32_t>::max())
            fail("the file's key names take more than 4 GB");
        std::string &last = part_.lastPath;
        // Files mostly list keys in order: then they need no sorting.
        const std::size_t common = CommonPrefix(path, last);
        if (part_.sorted && !part_.sections.empty() && PathLessFrom(path, last, common))
            part_.sorted = false;
        // Shared up to the start of a name, or all of a path that this one
        // goes on below, so that no name is split between the two.
        std::size_t shared = common == last.size() && common < path.size() && path[common] == '\\'
                                 ? common
                                 : path.substr(0, common).rfind('\\') + 1;  // npos + 1: nothing
        if (part_.sections.empty())
            shared = 0;
        part_.sections.push_back(Section{part_.pending, lines_.end(),
                                         static_cast<std::uint32_t>(part_.suffixes.size()),
                                         static_cast<std::uint32_t>(shared)});
        part_.suffixes.insert(part_.suffixes.end(), path.begin() + static_cast<std::ptrdiff_t>(shared), path.end());
        last.assign(path);
        part_.pending = lines_.end();
    }

    TextSource &source_;
    Lines lines_;
    ValueReader values_;
    bool header_;
    Part part_;
};

// Where a large text splits in two for two readers at once: the start of
// the first line after its middle that starts a section, looked for only so
// far that the halves stay near even (size: none, one reader). In a good
// file such a line is never a value continued; where it is, reading the
// first half fails, and the whole is read again in one.
std::uint64_t SplitPoint(TextSource &source, std::uint64_t size)
{
    constexpr std::uint64_t kSplitFrom = 1 << 20;
    if (size < kSplitFrom)
        return size;
    std::string window(1 << 16, '\0');
    const std::uint64_t middle = size / 2;
    window.resize(source.read(middle, window.data(), window.size()));
    const std::size_t at = window.find("\n[");
    return at == std::string::npos ? size : middle + at + 1;
}

// Joins the second half to the first: they are kept apart, each in its own
// arrays, so that nothing is copied.
void Join(Part &first, Part &second)
{
    second.sections.front().start = first.pending;  // the comments and blank lines before it
    if (!first.sections.empty() && PathLess(second.suffixOf(0), first.lastPath))  // its first path is whole
        first.sorted = false;
}

// A large text is read in two halves at once, one on another thread: on a
// machine with two cores that halves the time before the program runs.
// Nothing where either half holds a fault, or where no thread is to be had,
// as when the user's processes reach their limit.
std::optional<std::vector<Part>> ReadHalves(TextSource &source, std::uint64_t split, std::uint64_t size)
{
    std::vector<Part> parts(2);
    std::exception_ptr secondFailed;
    std::thread other;
    try {
        other = std::thread([&] {
            try {
                parts[1] = PartReader(source, split, size, false).read();
            } catch (...) {
                secondFailed = std::current_exception();
            }
        });
    } catch (const std::system_error &) {
        return std::nullopt;
    }
    bool firstRead = true;
    try {
        parts[0] = PartReader(source, 0, split, true).read();
    } catch (...) {
        firstRead = false;
    }
    other.join();
    if (!firstRead || secondFailed)
        return std::nullopt;
    Join(parts[0], parts[1]);
    return parts;
}

std::vector<Part> ReadParts(TextSource &source)
{
    const std::uint64_t size = source.size();
    const std::uint64_t split = SplitPoint(source, size);
    if (split < size) {
        if (std::optional<std::vector<Part>> parts = ReadHalves(source, split, size))
            return std::move(*parts);
    }
    // Small texts, any that holds a fault, and any where no second thread
    // starts: one reader finds the first fault and its line.
    std::vector<Part> whole;
    whole.push_back(PartReader(source, 0, size, true).read());
    return whole;
}

void AppendEscaped(std::string &out, std::string_view s)
{
    out += '"';
    for (char c : s) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    out += '"';
}

// A REG_SZ is written as a string only when a string reads back as the same bytes.
bool IsPlainString(const Bytes &data)
{
    if (data.empty() || data.back() != 0)
        return false;
    for (std::size_t i = 0; i + 1 < data.size(); ++i)
        if (data[i] == 0 || data[i] == '\n' || data[i] == '\r')
            return false;
    return true;
}


// A string held in memory, for registries that come from no file.
class StringSource : public TextSource {
public:
    explicit StringSource(std::string text) : text_(std::move(text)) {}

    std::size_t read(std::uint64_t offset, char *buffer, std::size_t size) override
    {
        if (offset >= text_.size())
            return 0;
        return text_.copy(buffer, size, static_cast<std::size_t>(offset));
    }
    std::uint64_t size() const override { return text_.size(); }

private:
    std::string text_;
};

// Writes into a string, reading the stretches that stand as they were read
// from the source.
class StringSink : public TextSink {
public:
    StringSink(std::string &out, TextSource *source) : out_(out), source_(source) {}

    void copy(std::uint64_t offset, std::uint64_t length) override
    {
        const std::size_t at = out_.size();
        out_.resize(at + static_cast<std::size_t>(length));
        std::size_t got = 0;
        while (got < length) {
            const std::size_t n = source_->read(offset + got, &out_[at + got], static_cast<std::size_t>(length) - got);
            if (n == 0)
                throw std::runtime_error("the registry's text ended before its last section");
            got += n;
        }
    }
    void put(std::string_view text) override { out_ += text; }

private:
    std::string &out_;
    TextSource *source_;
};

}  // namespace

Registry ReadRegFile(std::string text)
{
    return ReadRegFile(std::make_unique<StringSource>(std::move(text)));
}

Registry ReadRegFile(std::unique_ptr<TextSource> source)
{
    auto layout = std::make_unique<TextLayout>();
    layout->parts = ReadParts(*source);
    layout->source = std::move(source);
    const Part &first = layout->parts.front(), &last = layout->parts.back();
    layout->headerEnd = first.headerEnd;
    layout->lineEnd = first.lineEnd;
    layout->trailerStart = last.pending;
    layout->size = last.end;
    if (last.lastByte != '\n')
        layout->lastLineEnd = last.lastByte == '\r' ? "\n" : layout->lineEnd;
    bool sorted = true;
    for (const Part &part : layout->parts) {
        sorted = sorted && part.sorted;
        layout->sectionCount += static_cast<std::uint32_t>(part.sections.size());
    }
    if (!sorted) {
        for (Part &part : layout->parts)
            part.keepWholePaths();
        layout->order.resize(layout->sectionCount);
        std::iota(layout->order.begin(), layout->order.end(), 0u);
        const TextLayout &sorting = *layout;
        std::stable_sort(layout->order.begin(), layout->order.end(), [&sorting](std::uint32_t a, std::uint32_t b) {
            return PathLess(sorting.suffixOf(a), sorting.suffixOf(b));
        });
    }
    Registry registry;
    TextLayout &added = *layout;
    registry.setSource(std::move(layout));
    added.addRoots(registry);
    return registry;
}

std::string FormatValue(const Value &value, const std::string &lineEnd)
{
    std::string out;
    if (value.name.empty())
        out = "@";
    else
        AppendEscaped(out, value.name);
    out += '=';

    char buffer[16];
    if (value.type == 1 && IsPlainString(value.data)) {
        AppendEscaped(out, std::string_view(reinterpret_cast<const char *>(value.data.data()),
                                            value.data.size() - 1));
    } else if (value.type == 4 && value.data.size() == 4) {
        std::uint32_t n = value.data[0] | value.data[1] << 8 | value.data[2] << 16 |
                          static_cast<std::uint32_t>(value.data[3]) << 24;
        std::snprintf(buffer, sizeof buffer, "dword:%08x", static_cast<unsigned>(n));
        out += buffer;
    } else {
        if (value.type == 3) {
            out += "hex:";
        } else {
            std::snprintf(buffer, sizeof buffer, "hex(%x):", static_cast<unsigned>(value.type));
            out += buffer;
        }
        // Lines wrapped near 80 columns, as regedit wraps them.
        std::size_t lineStart = 0;
        for (std::size_t i = 0; i < value.data.size(); ++i) {
            std::snprintf(buffer, sizeof buffer, "%02x", value.data[i]);
            out += buffer;
            if (i + 1 == value.data.size())
                break;
            out += ',';
            if (out.size() - lineStart > 75) {
                out += '\\';
                out += lineEnd;
                lineStart = out.size();
                out += "  ";
            }
        }
    }
    return out + lineEnd;
}

namespace {

// What a registry keeps of the text it was read from; nothing where it was
// read from none.
const TextLayout &LayoutOf(const Registry &registry)
{
    static const TextLayout kNoText;
    const auto *read = dynamic_cast<const TextLayout *>(registry.source());
    return read ? *read : kNoText;
}

}  // namespace

void WriteRegFile(const Registry &registry, TextSink &sink)
{
    const TextLayout &layout = LayoutOf(registry);
    bool lineOpen = layout.write(sink);
    for (std::size_t i = 0; const Key *root = registry.rootAt(i); ++i) {
        std::string path = root->name();
        PutNewSections(*root, path, layout, lineOpen, sink);
    }
    if (layout.size > layout.trailerStart)
        sink.copy(layout.trailerStart, layout.size - layout.trailerStart);
}

std::string WriteRegFile(const Registry &registry)
{
    std::string out;
    StringSink sink(out, LayoutOf(registry).source.get());
    WriteRegFile(registry, sink);
    return out;
}

}  // namespace host
