/*
 * Reads and writes the value lines of a REGEDIT4 text. ValueReader::first parses a value's name,
 * its = and its string, dword or hex data, and more takes each line that the hex data continues
 * onto; both stretch lines over what they took. ValueLines::next drives a reader over lines
 * already checked, passing comments and blank lines. FormatValue writes a value back in the same
 * forms, and Shown and ShownEnd quote the text for the Failure messages that fail throws.
 */
#include "regedit4_lines.h"

#include <cstdio>

namespace host {

namespace {

// Quotes become \" and control bytes and bytes from 0x7f up become \xNN, so a message quoting the
// text stays printable on one line; backslashes pass through as they are.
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

// The registry's type numbers for REG_SZ, REG_BINARY and REG_DWORD, the types the text spells
// without hex(N).
constexpr std::uint32_t kString = 1, kBinary = 3, kDword = 4;

// Returns -1 for any byte that is not a hex digit; callers test for a negative result.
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

// Escapes only backslash and quote, the two escapes readQuoted accepts, so what is written reads
// back as the same bytes.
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
bool IsPlainString(std::string_view data)
{
    // The terminator is the one that first appends to a string it reads; an inner NUL or line
    // break could not stand between quotes and read back the same.
    if (data.empty() || data.back() != 0)
        return false;
    for (std::size_t i = 0; i + 1 < data.size(); ++i)
        if (data[i] == 0 || data[i] == '\n' || data[i] == '\r')
            return false;
    return true;
}

}  // namespace

// The line always starts at 0; from only shortens the search. Content loses a trailing LF and then
// a CR, so "a\r\n" gives content "a" and end "\r\n".
Line FirstLine(std::string_view text, std::size_t from)
{
    const std::size_t feed = text.find('\n', from);
    Line line{text.substr(0, feed == std::string_view::npos ? text.size() : feed + 1), {}};
    line.content = line.raw;
    if (!line.content.empty() && line.content.back() == '\n')
        line.content.remove_suffix(1);
    if (!line.content.empty() && line.content.back() == '\r')
        line.content.remove_suffix(1);
    return line;
}

bool IsTrivia(std::string_view line)
{
    // Expects content already trimmed of blanks.
    return line.empty() || line.front() == ';' || line.front() == '#' || line == "REGEDIT4";
}

std::string Shown(std::string_view s)
{
    // The cut to 40 bytes comes before escaping, so the quote itself may run longer than 40
    // characters.
    return "\"" + Printable(s.substr(0, 40)) + (s.size() > 40 ? "...\"" : "\"");
}

std::string ShownEnd(std::string_view s)
{
    return s.size() > 40 ? "\"..." + Printable(s.substr(s.size() - 40)) + "\"" : "\"" + Printable(s) + "\"";
}

void ValueReader::took(const Line &line)
{
    // Stretches lines from its start through this line's raw end; the line must follow the earlier
    // ones in the same text.
    lines = std::string_view(lines.data(), static_cast<std::size_t>(line.raw.data() + line.raw.size() - lines.data()));
    lastEnd = line.end();
}

bool ValueReader::first(const Line &whole, long long number)
{
    number_ = number;
    // An empty view at the line's start, so that took spans just this line.
    lines = whole.raw.substr(0, 0);
    took(whole);
    firstEnd = lastEnd;
    const std::string_view line = TrimBlanks(whole.content);
    spelled = {};
    name.clear();
    // For @ the rest begins after it. For a quoted name, spelled runs from after the opening quote
    // to before the closing one: in "a\"b"= the closing quote is at 5, so spelled is 4 bytes,
    // a\"b, while name is a"b, which makes escaped() true.
    std::string_view rest = line.substr(1);
    if (line.front() != '@') {
        rest = readQuoted(line, name, "value name");
        spelled = line.substr(1, static_cast<std::size_t>(rest.data() - line.data()) - 2);
    }
    rest = TrimBlanks(rest);
    if (rest.empty() || rest.front() != '=')
        fail("expected = after the value name " + Shown(name));
    rest = TrimBlanks(rest.substr(1));

    if (!rest.empty() && rest.front() == '"') {
        if (!TrimBlanks(readQuoted(rest, data, "string")).empty())
            fail("unexpected text after the string of " + Shown(name));
        // Data of a string keeps its NUL, which IsPlainString looks for when the value is written
        // back.
        data += '\0';  // stored with its terminator
        type = kString;
        return false;
    }
    data.clear();
    // Exactly 8 digits with no blanks among them: dword:0000001a gives n 0x1a and data bytes 1a 00
    // 00 00.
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
        for (int i = 0; i < 4; ++i)
            data += static_cast<char>(n >> (8 * i));
        return false;
    }
    if (rest.substr(0, 3) == "hex") {
        type = readHexType(rest);
        // For hex(N): the first colon is the one after the closing parenthesis, so the bytes begin
        // past it.
        return readHexBytes(rest.substr(rest.find(':') + 1), true);
    }
    if (rest == "-")
        fail("deleting a value (=-) is not supported in a registry file");
    fail("unknown data " + Shown(rest) + "; expected \"string\", dword:, hex: or hex(N):");
}

bool ValueReader::more(const Line &whole, long long number)
{
    number_ = number;
    took(whole);
    const std::string_view line = TrimBlanks(whole.content);
    if (line.empty())
        fail("the hex data continued with \\ breaks off here, at a blank line");
    return readHexBytes(line, false);
}

// Reads the quoted string at the start of s into out, its escapes (\\ and
// \") undone; returns what follows the closing quote.
std::string_view ValueReader::readQuoted(std::string_view s, std::pmr::string &out, const char *what)
{
    out.clear();
    // Bytes are copied a run at a time between escapes. In "a\\b" the escape at 2 copies "a" and
    // starts the next run at the escaped backslash, 3; the closing quote at 5 copies "\b", giving
    // a\b.
    std::size_t run = 1;  // where the text not yet taken starts
    for (std::size_t i = 1; i < s.size(); ++i) {
        if (s[i] == '"') {
            out.append(s.data() + run, i - run);
            return s.substr(i + 1);
        }
        if (s[i] == '\\' && i + 1 < s.size()) {
            if (s[i + 1] != '\\' && s[i + 1] != '"')
                fail(std::string("unknown escape \\") + s[i + 1] + " in " + what + "; only \\\\ and \\\" are allowed");
            out.append(s.data() + run, i - run);
            run = ++i;  // the escaped byte begins the next run
        }
    }
    fail(std::string("unterminated ") + what + ": no closing \"");
}

// "hex:" is REG_BINARY; "hex(N):" gives the type N in hex.
std::uint32_t ValueReader::readHexType(std::string_view rest)
{
    if (rest.substr(0, 4) == "hex:")
        return kBinary;
    // The digits stand between 4 and close, so close 4 means none and close above 12 means more
    // than 8; hex(7): gives close 5 and type 7.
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
// a comma or, on the first line, right after the type, continues them on
// the next line. Returns whether it does.
bool ValueReader::readHexBytes(std::string_view rest, bool firstLine)
{
    rest = TrimBlanks(rest);
    const bool continues = !rest.empty() && rest.back() == '\\';
    if (continues) {
        rest = TrimBlanks(rest.substr(0, rest.size() - 1));
        // The registry editor writes no backslash but after a comma or the
        // type: one after a byte would run it and the next together.
        if (!rest.empty() && rest.back() != ',')
            fail("the hex data breaks off here: the \\ that continues it has no comma before it");
        // On the first line a lone backslash after the type is allowed: the bytes all begin on the
        // next line.
        if (rest.empty() && !firstLine)
            fail("the hex data continued with \\ breaks off here, at a line of only \\");
    }
    while (!rest.empty()) {
        // Mostly two digits and their comma, taken as they stand: a call
        // to seek the comma and trim the byte would cost more than the byte.
        const bool plain = rest.size() > 2 && rest[2] == ',' && HexDigit(rest[0]) >= 0 && HexDigit(rest[1]) >= 0;
        const std::size_t comma = plain ? 2 : rest.find(',');
        const std::string_view byte = plain ? rest.substr(0, 2) : TrimBlanks(rest.substr(0, comma));
        if (!plain && (byte.size() != 2 || HexDigit(byte[0]) < 0 || HexDigit(byte[1]) < 0))
            fail("bad hex byte " + Shown(byte) + "; each byte is two hex digits");
        data += static_cast<char>(HexDigit(byte[0]) << 4 | HexDigit(byte[1]));
        if (comma == std::string_view::npos)
            break;
        rest = TrimBlanks(rest.substr(comma + 1));
        // A trailing comma is allowed only where a backslash carries the bytes on to the next
        // line.
        if (rest.empty() && !continues)
            fail("hex data ends in a comma with no \\ to continue it");
    }
    return continues;
}

// No line here is bad, and none needs its number.
bool ValueLines::next(ValueReader &reader)
{
    while (!rest_.empty()) {
        Line line = FirstLine(rest_);
        rest_.remove_prefix(line.raw.size());
        if (IsTrivia(TrimBlanks(line.content)))
            continue;
        // Each line is dropped from rest_ before it is read: the first before first(), each
        // continuation in the loop step after more() has read it. Line numbers are passed as 0.
        for (bool more = reader.first(line, 0); more; rest_.remove_prefix(line.raw.size())) {
            line = FirstLine(rest_);
            more = reader.more(line, 0);
        }
        return true;
    }
    return false;
}

std::string FormatValue(std::string_view name, std::uint32_t type, std::string_view data, std::string_view lineEnd,
                        std::string_view lastEnd)
{
    std::string out;
    if (name.empty())
        out = "@";
    else
        AppendQuoted(out, name);
    out += '=';

    char buffer[16];
    // Quoted without its terminator, which reading appends again.
    if (type == kString && IsPlainString(data)) {
        AppendQuoted(out, data.substr(0, data.size() - 1));
    } else if (type == kDword && data.size() == 4) {
        // The little-endian bytes are rebuilt into the number: 1a 00 00 00 gives dword:0000001a.
        std::uint32_t n = 0;
        for (int i = 3; i >= 0; --i)
            n = n << 8 | static_cast<unsigned char>(data[static_cast<std::size_t>(i)]);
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
            std::snprintf(buffer, sizeof buffer, "%02x", static_cast<unsigned char>(data[i]));
            out += buffer;
            if (i + 1 == data.size())
                break;
            out += ',';
            // A break comes only after a comma, never after the last byte, since the loop ends
            // before that byte's comma; the line ends with a backslash and lineEnd, and the next
            // one starts with two spaces.
            if (out.size() - lineStart > 75) {
                out += '\\';
                out += lineEnd;
                lineStart = out.size();
                out += "  ";
            }
        }
    }
    // The caller chooses how the last line ends, apart from the lineEnd used within the hex data.
    out += lastEnd;
    return out;
}

}  // namespace host
