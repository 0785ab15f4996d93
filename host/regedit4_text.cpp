#include "regedit4_text.h"

#include <algorithm>
#include <cstdio>

namespace host {

namespace {

const char *const kRoots[] = {
    "HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER",   "HKEY_CLASSES_ROOT",
    "HKEY_USERS",         "HKEY_CURRENT_CONFIG", "HKEY_DYN_DATA",
};

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view TrimBlanks(std::string_view s)
{
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A short, printable quote of what was found, for error messages.
std::string Shown(std::string_view s)
{
    std::string out = "\"";
    for (char c : s.substr(0, 40)) {
        auto u = static_cast<unsigned char>(c);
        if (c == '"') {
            out += "\\\"";
        } else if (u < 0x20 || u >= 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            out += hex;
        } else {
            out += c;
        }
    }
    return out + (s.size() > 40 ? "...\"" : "\"");
}

// Walks the text line by line; each line is its content (no line end) and its
// raw bytes (with the line end), so that nothing read is lost.
class Lines {
public:
    explicit Lines(std::string_view text) : text_(text) {}

    bool next()
    {
        if (pos_ >= text_.size())
            return false;
        std::size_t end = text_.find('\n', pos_);
        std::size_t stop = end == std::string_view::npos ? text_.size() : end + 1;
        raw_ = text_.substr(pos_, stop - pos_);
        content_ = raw_;
        if (!content_.empty() && content_.back() == '\n')
            content_.remove_suffix(1);
        if (!content_.empty() && content_.back() == '\r')
            content_.remove_suffix(1);
        pos_ = stop;
        ++number_;
        if (content_.find('\0') != std::string_view::npos)
            throw RegFileError(number_, "NUL byte in the line");
        return true;
    }

    std::string_view content() const { return content_; }
    std::string_view raw() const { return raw_; }
    int number() const { return number_; }
    // Where the current line starts and where the next one does.
    std::size_t start() const { return pos_ - raw_.size(); }
    std::size_t end() const { return pos_; }
    std::string_view text(std::size_t from, std::size_t to) const { return text_.substr(from, to - from); }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    std::string_view raw_, content_;
    int number_ = 0;
};

// Reads one value, from its "name"= line through its continuation lines.
// Checking a value finds every fault that reading it would, and builds
// nothing: the file is checked whole, but a value is read only when its key
// is first asked for.
class ValueReader {
public:
    enum Mode { kCheck, kRead };
    ValueReader(Lines &lines, Mode mode) : lines_(lines), building_(mode == kRead) {}

    [[noreturn]] void fail(const std::string &what) const { throw RegFileError(lines_.number(), what); }

    // line: the current line, without blanks around it.
    void read(std::string_view line)
    {
        name.clear();
        data.clear();
        std::string_view rest = line.substr(1);
        std::string_view shownName;  // for messages, built or not
        if (line.front() != '@') {
            rest = readQuoted(line, name, "value name");
            shownName = quoted_;
        }
        rest = TrimBlanks(rest);
        if (rest.empty() || rest.front() != '=')
            fail("expected = after the value name " + Shown(shownName));
        rest = TrimBlanks(rest.substr(1));

        if (!rest.empty() && rest.front() == '"') {
            if (!TrimBlanks(readQuoted(rest, text_, "string")).empty())
                fail("unexpected text after the string of " + Shown(shownName));
            type = 1;  // REG_SZ, stored with its terminator
            if (building_) {
                data.assign(text_.begin(), text_.end());
                data.push_back(0);
            }
        } else if (rest.substr(0, 6) == "dword:") {
            std::string_view digits = rest.substr(6);
            if (digits.size() != 8)
                fail("dword: needs exactly 8 hex digits, found " + Shown(digits));
            std::uint32_t number = 0;
            for (char c : digits) {
                if (HexDigit(c) < 0)
                    fail("bad hex digit in dword: " + Shown(digits));
                number = number << 4 | static_cast<std::uint32_t>(HexDigit(c));
            }
            type = 4;  // REG_DWORD, little-endian
            for (int i = 0; building_ && i < 4; ++i)
                data.push_back(static_cast<unsigned char>(number >> (8 * i)));
        } else if (rest.substr(0, 3) == "hex") {
            type = readHexType(rest);
            readHexBytes(rest.substr(rest.find(':') + 1));
        } else if (rest == "-") {
            fail("deleting a value (=-) is not supported in a registry file");
        } else {
            fail("unknown data " + Shown(rest) + "; expected \"string\", dword:, hex: or hex(N):");
        }
    }

    std::string name;
    std::uint32_t type = 0;
    Bytes data;

private:
    // Reads a quoted string at the start of s (which begins with the quote)
    // into out, and quoted_ views it; returns what follows the closing quote.
    std::string_view readQuoted(std::string_view s, std::string &out, const char *what)
    {
        out.clear();
        std::size_t close = 1;
        while (close < s.size() && s[close] != '"' && s[close] != '\\')
            ++close;
        if (close < s.size() && s[close] == '"') {  // no escapes: the usual case
            quoted_ = s.substr(1, close - 1);
            if (building_)
                out.assign(quoted_);
            return s.substr(close + 1);
        }
        for (std::size_t i = 1; i < s.size(); ++i) {  // escapes are rare: built either way
            char c = s[i];
            if (c == '"') {
                quoted_ = out;
                return s.substr(i + 1);
            }
            if (c == '\\') {
                if (i + 1 == s.size())
                    break;
                char next = s[++i];
                if (next != '\\' && next != '"')
                    fail(std::string("unknown escape \\") + next + " in " + what +
                         "; only \\\\ and \\\" are allowed");
                c = next;
            }
            out += c;
        }
        fail(std::string("unterminated ") + what + ": no closing \"");
    }

    // "hex:" is REG_BINARY; "hex(N):" gives the type N in hex.
    std::uint32_t readHexType(std::string_view rest)
    {
        if (rest.substr(0, 4) == "hex:")
            return 3;
        std::size_t close = rest.find("):");
        if (rest.substr(0, 4) != "hex(" || close == std::string_view::npos || close == 4 || close > 12)
            fail("expected hex: or hex(N): with N of 1 to 8 hex digits, found " + Shown(rest));
        std::uint32_t number = 0;
        for (char c : rest.substr(4, close - 4)) {
            if (HexDigit(c) < 0)
                fail("bad hex digit in the type of " + Shown(rest));
            number = number << 4 | static_cast<std::uint32_t>(HexDigit(c));
        }
        return number;
    }

    // Comma-separated two-digit bytes; a backslash at the end of a line
    // continues the list on the next line.
    void readHexBytes(std::string_view rest)
    {
        for (;;) {
            rest = TrimBlanks(rest);
            bool continues = !rest.empty() && rest.back() == '\\';
            if (continues)
                rest = TrimBlanks(rest.substr(0, rest.size() - 1));
            while (!rest.empty()) {
                std::size_t comma = rest.find(',');
                std::string_view byte = TrimBlanks(rest.substr(0, comma));
                if (byte.size() != 2 || HexDigit(byte[0]) < 0 || HexDigit(byte[1]) < 0)
                    fail("bad hex byte " + Shown(byte) + "; each byte is two hex digits");
                if (building_)
                    data.push_back(static_cast<unsigned char>(HexDigit(byte[0]) << 4 | HexDigit(byte[1])));
                if (comma == std::string_view::npos)
                    break;
                rest = rest.substr(comma + 1);
                if (TrimBlanks(rest).empty() && !continues)
                    fail("hex data ends in a comma with no \\ to continue it");
                if (TrimBlanks(rest).empty())
                    break;
            }
            if (!continues)
                return;
            if (!lines_.next())
                fail("the file ends inside hex data continued with \\");
            rest = lines_.content();
        }
    }

    Lines &lines_;
    bool building_;
    std::string text_;
    std::string_view quoted_;  // the last quoted string read
};

// Lines that give nothing: comments, blank lines, and the header again where
// two exports were pasted into one file.
bool IsTrivia(std::string_view line)
{
    return line.empty() || line.front() == ';' || line.front() == '#' || line == "REGEDIT4";
}

// What the text keeps of a file it read, to write it back as it was: each
// section holds the comments and blank lines before its [key] line, that
// line, and the value lines of its key that it gives.
struct TextLayout : RegistrySource {
    struct Section {
        Key *key;
        std::string_view text;
        std::size_t index;  // which of the key's sections it is
    };
    std::string_view headerText;
    std::string_view trailerText;
    std::string lineEnd = "\r\n";
    std::vector<Section> sections;
    std::shared_ptr<const void> holder;  // of the text all of these point into

    // A new section for the key, holding the values it gains from now on;
    // a key that gains values without one is written at the end of the file.
    void addSection(Key &key, std::string_view text)
    {
        sections.push_back(Section{&key, text, key.sectionCount()});
        key.addSection();
    }
};

// Reads a section's value lines into its key, when they are first asked for.
void ReadValueLines(std::string_view text, Key &key)
{
    Lines lines(text);
    ValueReader reader(lines, ValueReader::kRead);
    std::size_t pending = 0;
    while (lines.next()) {
        std::string_view line = TrimBlanks(lines.content());
        if (IsTrivia(line))
            continue;
        std::size_t start = lines.start();
        reader.read(line);
        key.readValue(reader.name, reader.type, std::move(reader.data), lines.text(pending, start),
                      lines.text(start, lines.end()));
        pending = lines.end();
    }
}

// Checks the whole file at once, so that any fault is found with its line
// before anything runs; the values themselves are kept as their key's lines
// and read only when first asked for.
class Reader {
public:
    Reader(std::string_view text, std::shared_ptr<const void> holder)
        : layout_(std::make_unique<TextLayout>()), lines_(text), values_(lines_, ValueReader::kCheck)
    {
        layout_->holder = std::move(holder);
    }

    Registry read()
    {
        readHeader();
        while (lines_.next()) {
            std::string_view line = TrimBlanks(lines_.content());
            if (IsTrivia(line)) {
                continue;  // stays pending, for the next section or value
            } else if (line.front() == '[') {
                endSection();
                readSection(line);
            } else if (line.front() == '"' || line.front() == '@') {
                if (!current_)
                    fail("value before any [key] line");
                values_.read(line);
                pending_ = lines_.end();
            } else {
                fail("expected a [key] line, a \"name\"= or @= value, or a ; comment; found " + Shown(line));
            }
        }
        endSection();
        layout_->trailerText = lines_.text(pending_, lines_.end());
        registry_.setSource(std::move(layout_));
        return std::move(registry_);
    }

private:
    [[noreturn]] void fail(const std::string &what) const { throw RegFileError(lines_.number(), what); }

    // Files that are some other kind of export are named as such, before
    // their bytes are quoted as a bad header.
    void checkKind() const
    {
        const std::string_view start = lines_.text(0, 64);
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
        layout_->headerText = lines_.raw();
        pending_ = lines_.end();
        if (lines_.raw().size() >= 2 && lines_.raw()[lines_.raw().size() - 2] == '\r')
            layout_->lineEnd = "\r\n";
        else if (lines_.raw().back() == '\n')
            layout_->lineEnd = "\n";
    }

    // The section's value lines run from its [key] line to its last value.
    void endSection()
    {
        if (current_)
            current_->setSectionLines(lines_.text(bodyStart_, pending_), ReadValueLines);
    }

    void readSection(std::string_view line)
    {
        if (line.back() != ']')
            fail("unterminated key name: " + Shown(line) + " has no closing ]");
        std::string_view path = line.substr(1, line.size() - 2);
        if (!path.empty() && path.front() == '-')
            fail("deleting a key ([-...]) is not supported in a registry file");

        std::size_t slash = path.find('\\');
        std::string_view rootName = path.substr(0, slash);
        bool known = false;
        for (const char *root : kRoots)
            known = known || SameName(rootName, root);
        if (!known)
            fail("unknown root key " + Shown(rootName) + "; expected one such as HKEY_LOCAL_MACHINE");

        // Sections mostly follow one another down a branch: the walk starts
        // from the deepest key that the last section's path shares.
        std::size_t shared = 0;
        while (shared < lastKeys_.size()) {
            std::size_t end = lastKeys_[shared].first;
            if (path.size() < end || path.compare(0, end, lastPath_, 0, end) != 0 ||
                (path.size() > end && path[end] != '\\'))
                break;
            ++shared;
        }
        lastKeys_.resize(shared);
        if (shared == 0)
            lastKeys_.emplace_back(rootName.size(), &registry_.root(rootName));
        Key *key = lastKeys_.back().second;
        for (std::size_t pos = lastKeys_.back().first; pos < path.size();) {
            std::size_t start = pos + 1;
            std::size_t next = path.find('\\', start);
            pos = next == std::string_view::npos ? path.size() : next;
            std::string_view name = path.substr(start, pos - start);
            if (name.empty())
                fail("empty key name in " + Shown(line));
            key = &key->subkey(name);
            lastKeys_.emplace_back(pos, key);
        }
        lastPath_.assign(path);

        layout_->addSection(*key, lines_.text(pending_, lines_.end()));
        pending_ = bodyStart_ = lines_.end();
        current_ = key;
    }

    Registry registry_;
    std::unique_ptr<TextLayout> layout_;
    Lines lines_;
    ValueReader values_;
    Key *current_ = nullptr;
    std::size_t pending_ = 0;    // where the lines not yet attached to anything start
    std::size_t bodyStart_ = 0;  // where the current section's value lines start
    std::string lastPath_;
    std::vector<std::pair<std::size_t, Key *>> lastKeys_;  // end of each component in lastPath_, its key
};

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

}  // namespace

Registry ReadRegFile(std::string text)
{
    auto held = std::make_shared<const std::string>(std::move(text));
    return Reader(*held, held).read();
}

Registry ReadRegFile(std::string_view text, std::shared_ptr<const void> holder)
{
    return Reader(text, std::move(holder)).read();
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

// Keys that gained values and have no section of the file: one each at the
// end, in the order of enumeration.
void PutNewSections(const Key &key, std::string &path, const std::string &lineEnd,
                    const std::function<void(std::string_view)> &put)
{
    if (!key.changedBelow())
        return;
    if (key.sectionCount() == 0 && key.valueCount() > 0) {
        put(lineEnd + "[" + path + "]" + lineEnd);
        for (const ValueLines &lines : key.valueLines())
            put(FormatValue(*lines.value, lineEnd));
    }
    for (std::size_t i = 0; const Key *subkey = key.subkeyAt(i); ++i) {
        const std::size_t length = path.size();
        path += "\\" + subkey->name();
        PutNewSections(*subkey, path, lineEnd, put);
        path.resize(length);
    }
}

}  // namespace

void WriteRegFile(const Registry &registry, const std::function<void(std::string_view)> &put)
{
    static const TextLayout kNoFile;
    const auto *read = dynamic_cast<const TextLayout *>(registry.source());
    const TextLayout &layout = read ? *read : kNoFile;
    if (layout.headerText.empty())
        put("REGEDIT4" + layout.lineEnd);
    put(layout.headerText);
    for (const TextLayout::Section &section : layout.sections) {
        put(section.text);
        if (!section.key->valuesRead()) {  // as they stand in the file
            put(section.key->sectionLines(section.index));
            continue;
        }
        const auto &lines = section.key->valueLines();
        auto [first, end] = section.key->sectionValues(section.index);
        for (std::size_t i = first; i < end; ++i) {
            put(lines[i].leadingText);
            if (!lines[i].value->rewritten && !lines[i].sourceText.empty()) {
                put(lines[i].sourceText);
            } else if (lines[i].spelling.empty()) {
                put(FormatValue(*lines[i].value, layout.lineEnd));
            } else {  // each line keeps the name as it spells it
                Value spelled = *lines[i].value;
                spelled.name = lines[i].spelling;
                put(FormatValue(spelled, layout.lineEnd));
            }
        }
    }
    for (std::size_t i = 0; const Key *root = registry.rootAt(i); ++i) {
        std::string path = root->name();
        PutNewSections(*root, path, layout.lineEnd, put);
    }
    put(layout.trailerText);
}

std::string WriteRegFile(const Registry &registry)
{
    std::string out;
    WriteRegFile(registry, [&out](std::string_view piece) { out += piece; });
    return out;
}

}  // namespace host
