#include "regedit4_values.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace host {

namespace {

constexpr std::uint32_t kString = 1, kBinary = 3, kDword = 4;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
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

// The bytes that end a run of a string's plain text: a loop that looks each
// byte up once checks the strings of a large file in half the time of one
// that tests it three times.
constexpr std::array<bool, 256> StopsText()
{
    std::array<bool, 256> stops{};
    stops['"'] = stops['\\'] = stops['\n'] = true;
    return stops;
}
constexpr std::array<bool, 256> kStopsText = StopsText();

// The quote that closes a string whose text starts at from, past its
// escapes (\\ and \"); at is null where there is none before the line ends.
// Strings are short: a plain loop beats searching for each byte that stops it.
struct ClosingQuote {
    ClosingQuote(const char *from, const char *end)
    {
        for (const char *p = from; p < end; ++p) {
            while (p < end && !kStopsText[static_cast<unsigned char>(*p)])  // the plain text, in a tight loop
                ++p;
            if (p == end || *p == '\n')
                return;
            if (*p == '"') {
                at = p;
                return;
            }
            if (p + 1 == end)  // a backslash
                return;
            if (p[1] != '\\' && p[1] != '"') {
                badEscape = p;
                return;
            }
            escaped = true;
            ++p;
        }
    }

    const char *at = nullptr;
    const char *badEscape = nullptr;  // the first backslash that escapes neither \\ nor "
    bool escaped = false;
};

// A quoted string's text, its escapes (\\ and \") undone.
std::string Unescaped(std::string_view quoted)
{
    std::string out;
    out.reserve(quoted.size());
    for (std::size_t i = 0; i < quoted.size(); ++i)
        out += quoted[i] == '\\' && i + 1 < quoted.size() ? quoted[++i] : quoted[i];
    return out;
}

std::string Printable(std::string_view s)
{
    std::string out;
    for (char c : s) {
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
    return out;
}

void AppendQuoted(std::string &out, std::string_view s)
{
    out += '"';
    for (char c : s) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    out += '"';
}

// A REG_SZ is written as a string only where a string reads back as the same bytes.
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

Line LineOf(std::string_view raw)
{
    Line line{raw, raw};
    if (!line.content.empty() && line.content.back() == '\n')
        line.content.remove_suffix(1);
    if (!line.content.empty() && line.content.back() == '\r')
        line.content.remove_suffix(1);
    return line;
}

Line TakeLine(std::string_view &text)
{
    const std::size_t newline = text.find('\n');
    const Line line = LineOf(text.substr(0, newline == std::string_view::npos ? text.size() : newline + 1));
    text.remove_prefix(line.raw.size());
    return line;
}

std::string_view TrimBlanks(std::string_view s)
{
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

std::string Shown(std::string_view s)
{
    return "\"" + Printable(s.substr(0, 40)) + (s.size() > 40 ? "...\"" : "\"");
}

std::string ShownEnd(std::string_view s)
{
    return s.size() > 40 ? "\"..." + Printable(s.substr(s.size() - 40)) + "\"" : "\"" + Printable(s) + "\"";
}

bool IsTrivia(std::string_view line)
{
    return line.empty() || line.front() == ';' || line.front() == '#' || line == "REGEDIT4";
}

bool ValueReader::first(std::string_view line, long long number)
{
    number_ = number;
    name.clear();
    data.clear();
    std::string_view rest = line.substr(1);
    std::string_view quotedName;  // as the file gives it, for messages
    if (line.front() != '@') {
        rest = readQuoted(line, name, "value name");
        quotedName = quoted_;
    }
    rest = TrimBlanks(rest);
    if (rest.empty() || rest.front() != '=')
        fail("expected = after the value name " + Shown(Unescaped(quotedName)));
    rest = TrimBlanks(rest.substr(1));

    if (!rest.empty() && rest.front() == '"') {
        if (!TrimBlanks(readQuoted(rest, text_, "string")).empty())
            fail("unexpected text after the string of " + Shown(Unescaped(quotedName)));
        type = kString;  // stored with its terminator
        if (building_) {
            data.assign(text_.begin(), text_.end());
            data.push_back(0);
        }
        return false;
    }
    if (rest.substr(0, 6) == "dword:") {
        std::string_view digits = rest.substr(6);
        if (digits.size() != 8)
            fail("dword: needs exactly 8 hex digits, found " + Shown(digits));
        std::uint32_t n = 0;
        for (char c : digits) {
            if (HexDigit(c) < 0)
                fail("bad hex digit in dword: " + Shown(digits));
            n = n << 4 | static_cast<std::uint32_t>(HexDigit(c));
        }
        type = kDword;  // little-endian
        for (int i = 0; building_ && i < 4; ++i)
            data.push_back(static_cast<unsigned char>(n >> (8 * i)));
        return false;
    }
    if (rest.substr(0, 3) == "hex") {
        type = readHexType(rest);
        return readHexBytes(rest.substr(rest.find(':') + 1), true);
    }
    if (rest == "-")
        fail("deleting a value (=-) is not supported in a registry file");
    fail("unknown data " + Shown(rest) + "; expected \"string\", dword:, hex: or hex(N):");
}

bool ValueReader::more(std::string_view line, long long number)
{
    number_ = number;
    line = TrimBlanks(line);
    if (line.empty())
        fail("the hex data continued with \\ breaks off here, at a blank line");
    return readHexBytes(line, false);
}

// Reads a quoted string at the start of s (which begins with the quote)
// into out, and quoted_ views it as the file gives it; returns what follows
// the closing quote. Checking builds nothing.
std::string_view ValueReader::readQuoted(std::string_view s, std::string &out, const char *what)
{
    const ClosingQuote found(s.data() + 1, s.data() + s.size());
    if (found.badEscape)
        fail(std::string("unknown escape \\") + found.badEscape[1] + " in " + what + "; only \\\\ and \\\" are allowed");
    if (!found.at)
        fail(std::string("unterminated ") + what + ": no closing \"");
    quoted_ = std::string_view(s.data() + 1, static_cast<std::size_t>(found.at - s.data() - 1));
    if (building_)
        out = found.escaped ? Unescaped(quoted_) : std::string(quoted_);
    return s.substr(quoted_.size() + 2);
}

// "hex:" is REG_BINARY; "hex(N):" gives the type N in hex.
std::uint32_t ValueReader::readHexType(std::string_view rest)
{
    if (rest.substr(0, 4) == "hex:")
        return kBinary;
    std::size_t close = rest.find("):");
    if (rest.substr(0, 4) != "hex(" || close == std::string_view::npos || close == 4 || close > 12)
        fail("expected hex: or hex(N): with N of 1 to 8 hex digits, found " + Shown(rest));
    std::uint32_t n = 0;
    for (char c : rest.substr(4, close - 4)) {
        if (HexDigit(c) < 0)
            fail("bad hex digit in the type of " + Shown(rest));
        n = n << 4 | static_cast<std::uint32_t>(HexDigit(c));
    }
    return n;
}

// Comma-separated two-digit bytes; a backslash at the end of a line, after
// a comma, continues them on the next line. Returns whether it does.
bool ValueReader::readHexBytes(std::string_view rest, bool firstLine)
{
    rest = TrimBlanks(rest);
    const bool continues = !rest.empty() && rest.back() == '\\';
    if (continues) {
        rest = TrimBlanks(rest.substr(0, rest.size() - 1));
        // The registry editor writes no backslash but after a comma: one
        // elsewhere would run the bytes on either side together.
        if (!rest.empty() && rest.back() != ',')
            fail("the hex data breaks off here: the \\ that continues it has no comma before it");
        if (rest.empty() && !firstLine)
            fail("the hex data continued with \\ breaks off here, at a line of only \\");
    }
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        std::string_view byte = TrimBlanks(rest.substr(0, comma));
        if (byte.size() != 2 || HexDigit(byte[0]) < 0 || HexDigit(byte[1]) < 0)
            fail("bad hex byte " + Shown(byte) + "; each byte is two hex digits");
        if (building_)
            data.push_back(static_cast<unsigned char>(HexDigit(byte[0]) << 4 | HexDigit(byte[1])));
        if (comma == std::string_view::npos)
            break;
        rest = TrimBlanks(rest.substr(comma + 1));
        if (rest.empty() && !continues)
            fail("hex data ends in a comma with no \\ to continue it");
    }
    return continues;
}

namespace {

// Past a quoted string that starts at p and closes before its line ends;
// null where it does not.
const char *PastQuoted(const char *p, const char *end)
{
    const char *close = ClosingQuote(p + 1, end).at;
    return close ? close + 1 : nullptr;
}

bool AreHexDigits(const char *p, const char *end, std::size_t count)
{
    if (static_cast<std::size_t>(end - p) < count)
        return false;
    for (std::size_t i = 0; i < count; ++i)
        if (HexDigit(p[i]) < 0)
            return false;
    return true;
}

// The line feed that ends a line at p, after a CR or not; null where the
// line goes on.
const char *LineFeedAt(const char *p, const char *end)
{
    if (p < end && *p == '\r')
        ++p;
    return p < end && *p == '\n' ? p : nullptr;
}

}  // namespace

const char *PlainValueLineEnd(const char *p, const char *end)
{
    if (p == end || *p != '"' || !(p = PastQuoted(p, end)) || end - p < 2 || *p++ != '=')
        return nullptr;
    auto startsWith = [&p, end](std::string_view prefix) {
        return static_cast<std::size_t>(end - p) >= prefix.size() && std::string_view(p, prefix.size()) == prefix;
    };
    if (*p == '"')
        return (p = PastQuoted(p, end)) ? LineFeedAt(p, end) : nullptr;
    if (startsWith("dword:"))
        return AreHexDigits(p + 6, end, 8) ? LineFeedAt(p + 14, end) : nullptr;
    if (!startsWith("hex:"))
        return nullptr;
    for (p += 4; AreHexDigits(p, end, 2); p += 3) {
        if (p + 2 == end || p[2] != ',')
            return LineFeedAt(p + 2, end);
    }
    return nullptr;
}

std::string ValueNameOf(std::string_view line)
{
    line = TrimBlanks(line);
    if (line.empty() || line.front() != '"')
        return "";
    return Unescaped(line.substr(1, static_cast<std::size_t>(ClosingQuote(line.data() + 1, line.data() + line.size()).at -
                                                             line.data() - 1)));
}

std::string FormatValue(std::string_view name, std::uint32_t type, const Bytes &data, std::string_view lineEnd,
                        std::string_view lastEnd)
{
    std::string out;
    if (name.empty())
        out = "@";
    else
        AppendQuoted(out, name);
    out += '=';

    char buffer[16];
    if (type == kString && IsPlainString(data)) {
        AppendQuoted(out, std::string_view(reinterpret_cast<const char *>(data.data()), data.size() - 1));
    } else if (type == kDword && data.size() == 4) {
        const std::uint32_t n = data[0] | data[1] << 8 | data[2] << 16 | static_cast<std::uint32_t>(data[3]) << 24;
        std::snprintf(buffer, sizeof buffer, "dword:%08x", static_cast<unsigned>(n));
        out += buffer;
    } else {
        if (type == kBinary) {
            out += "hex:";
        } else {
            std::snprintf(buffer, sizeof buffer, "hex(%x):", static_cast<unsigned>(type));
            out += buffer;
        }
        // Lines wrapped near 80 columns, as the registry editor wraps them.
        std::size_t lineStart = 0;
        for (std::size_t i = 0; i < data.size(); ++i) {
            std::snprintf(buffer, sizeof buffer, "%02x", data[i]);
            out += buffer;
            if (i + 1 == data.size())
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
    out += lastEnd;
    return out;
}

}  // namespace host
