/*
 * Parses REGEDIT4 text. Lines reads a byte range from a TextSource into one growing buffer and
 * hands out one line at a time, with its ending removed, counting line numbers for error messages
 * and rejecting NUL bytes. ValueReader turns a value line into name, type and data bytes, pulling
 * continuation lines of hex data through the same Lines. IsPlainValueLine is a quick test for
 * common value shapes that reports false instead of failing, and IsTrivia marks lines that hold no
 * key or value.
 */
#include "regedit4_lines.h"

#include <cstdio>

namespace host {

namespace {

bool IsBlank(char c)
{
    // Only space and tab count; a CR before the newline is already stripped by take.
    return c == ' ' || c == '\t';
}

// Returns -1 for anything that is not a hex digit, so callers test for a negative value before
// shifting it in; 'B' gives 11.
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

// The quote that closes a string whose text starts at from, past its
// escapes (\\ and \"); at is null where there is none.
struct ClosingQuote {
    ClosingQuote(const char *from, const char *end)
    {
        // Each pass finds the next quote, then looks for a backslash before it. For the text a\"b"
        // the backslash at 1 escapes the quote at 2, so the search resumes at 3 and the quote at 4
        // closes the string.
        for (;;) {
            const auto *quote = static_cast<const char *>(std::memchr(from, '"', static_cast<std::size_t>(end - from)));
            const char *stop = quote ? quote : end;
            const auto *escape = static_cast<const char *>(std::memchr(from, '\\', static_cast<std::size_t>(stop - from)));
            if (!escape) {
                at = quote;
                return;
            }
            // A backslash as the last byte escapes nothing, and at stays null, so the string
            // counts as unterminated.
            if (escape + 1 == end)
                return;
            if (escape[1] != '\\' && escape[1] != '"') {
                badEscape = escape;
                return;
            }
            // Lets readQuoted copy a string that has no escapes without undoing any.
            escaped = true;
            from = escape + 2;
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

}  // namespace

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
    std::string out = "\"";
    // At most 40 bytes are shown, with quotes escaped and control or non-ASCII bytes as \xNN, so
    // byte 0x01 shows as \x01.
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

// The buffer starts at the range's size, but at least 1 byte so that doubling it for a long line
// never stays at zero, and at most kPiece.
Lines::Lines(TextSource &source, std::uint64_t from, std::uint64_t to)
    : source_(source), base_(from), to_(to),
      buffer_(static_cast<std::size_t>(std::clamp<std::uint64_t>(to - from, 1, kPiece)))
{
}

void Lines::fail(const std::string &what) const
{
    throw RegFileError(number_, what);
}

bool Lines::nextAfterReading()
{
    const char *found;
    // Reads until a newline is buffered or the source gives nothing more; if no bytes are left
    // after that, there is no line.
    while (!(found = static_cast<const char *>(std::memchr(buffer_.data() + pos_, '\n', have_ - pos_))) &&
           !atEnd_)
        readMore();
    if (pos_ == have_)
        return false;
    take(found ? static_cast<std::size_t>(found - buffer_.data()) + 1 : have_);  // the last may have no end
    return true;
}

// Makes the current line the bytes up to stop.
void Lines::take(std::size_t stop)
{
    // raw_ keeps the line ending and content_ drops \n and then one \r, so LF and CRLF files read
    // alike. Both are views into buffer_ and are valid only until the next read moves its bytes.
    raw_ = std::string_view(buffer_.data() + pos_, stop - pos_);
    content_ = raw_;
    if (!content_.empty() && content_.back() == '\n')
        content_.remove_suffix(1);
    if (!content_.empty() && content_.back() == '\r')
        content_.remove_suffix(1);
    pos_ = stop;
    ++number_;
    // nul_ is the buffer offset of the first NUL seen. The line that reaches it fails, and number_
    // is already incremented, so the message names that line.
    if (nul_ < stop)
        fail("NUL byte in the line");
}

// Keeps the line begun, and reads as much again behind it.
void Lines::readMore()
{
    // Moving the unread bytes to the front keeps the line begun whole, and base_ follows the file
    // offset of the buffer's start.
    std::memmove(buffer_.data(), buffer_.data() + pos_, have_ - pos_);
    base_ += pos_;
    have_ -= pos_;
    if (nul_ != kNoNul)  // ahead still: the line that holds it ends the reading
        nul_ -= pos_;
    pos_ = 0;
    // A full buffer with no newline in it is doubled, so a line of any length fits.
    if (have_ == buffer_.size())  // a line longer than the buffer
        buffer_.resize(buffer_.size() * 2);
    const std::uint64_t at = base_ + have_;
    const std::size_t room = static_cast<std::size_t>(
        std::min<std::uint64_t>(buffer_.size() - have_, to_ - at));
    const std::size_t got = room ? source_.read(at, buffer_.data() + have_, room) : 0;
    // Text mostly holds no NUL at all: it is looked for once a piece.
    if (nul_ == kNoNul) {
        // Only the newly read bytes are searched; once a NUL is found the search stops.
        const void *nul = std::memchr(buffer_.data() + have_, '\0', got);
        nul_ = nul ? static_cast<std::size_t>(static_cast<const char *>(nul) - buffer_.data()) : kNoNul;
    }
    have_ += got;
    atEnd_ = got == 0;
}

void ValueReader::read(std::string_view line)
{
    name.clear();
    data.clear();
    // For the default value @, rest starts after the @ and quotedName stays empty; otherwise
    // readQuoted consumes the quoted name.
    std::string_view rest = line.substr(1);
    std::string_view quotedName;  // as the file gives it, for messages
    if (line.front() != '@') {
        rest = readQuoted(line, name, "value name");
        quotedName = quoted_;
    }
    rest = TrimBlanks(rest);
    if (rest.empty() || rest.front() != '=')
        lines_.fail("expected = after the value name " + Shown(Unescaped(quotedName)));
    rest = TrimBlanks(rest.substr(1));

    if (!rest.empty() && rest.front() == '"') {
        if (!TrimBlanks(readQuoted(rest, text_, "string")).empty())
            lines_.fail("unexpected text after the string of " + Shown(Unescaped(quotedName)));
        type = 1;  // REG_SZ, stored with its terminator
        if (building_) {
            data.assign(text_.begin(), text_.end());
            data.push_back(0);
        }
    } else if (rest.substr(0, 6) == "dword:") {
        // rest has no trailing blanks, so exactly 8 digits must end the line: dword:0000002a gives
        // 42, stored as 2a 00 00 00.
        std::string_view digits = rest.substr(6);
        if (digits.size() != 8)
            lines_.fail("dword: needs exactly 8 hex digits, found " + Shown(digits));
        std::uint32_t number = 0;
        for (char c : digits) {
            if (HexDigit(c) < 0)
                lines_.fail("bad hex digit in dword: " + Shown(digits));
            number = number << 4 | static_cast<std::uint32_t>(HexDigit(c));
        }
        type = 4;  // REG_DWORD, little-endian
        for (int i = 0; building_ && i < 4; ++i)
            data.push_back(static_cast<unsigned char>(number >> (8 * i)));
    } else if (rest.substr(0, 3) == "hex") {
        type = readHexType(rest);
        // The data starts after the first colon, which for hex(N): is the one after the
        // parenthesis, since N holds only hex digits.
        readHexBytes(rest.substr(rest.find(':') + 1));
    } else if (rest == "-") {
        lines_.fail("deleting a value (=-) is not supported in a registry file");
    } else {
        lines_.fail("unknown data " + Shown(rest) + "; expected \"string\", dword:, hex: or hex(N):");
    }
}

// Reads a quoted string at the start of s (which begins with the quote)
// into out, and quoted_ views it as the file gives it, escapes and all;
// returns what follows the closing quote. Checking builds nothing.
std::string_view ValueReader::readQuoted(std::string_view s, std::string &out, const char *what)
{
    // Starts past the opening quote.
    const ClosingQuote found(s.data() + 1, s.data() + s.size());
    if (found.badEscape)
        lines_.fail(std::string("unknown escape \\") + found.badEscape[1] + " in " + what +
                    "; only \\\\ and \\\" are allowed");
    if (!found.at)
        lines_.fail(std::string("unterminated ") + what + ": no closing \"");
    quoted_ = std::string_view(s.data() + 1, static_cast<std::size_t>(found.at - s.data() - 1));
    if (building_)
        out = found.escaped ? Unescaped(quoted_) : std::string(quoted_);
    // Skips the text and both quotes.
    return s.substr(quoted_.size() + 2);
}

// "hex:" is REG_BINARY; "hex(N):" gives the type N in hex.
std::uint32_t ValueReader::readHexType(std::string_view rest)
{
    if (rest.substr(0, 4) == "hex:")
        return 3;
    std::size_t close = rest.find("):");
    // The text "hex(" takes 4 bytes and N at most 8, so the ")" sits at index 12 or before; for
    // hex(7): close is 5 and N is 7.
    if (rest.substr(0, 4) != "hex(" || close == std::string_view::npos || close == 4 || close > 12)
        lines_.fail("expected hex: or hex(N): with N of 1 to 8 hex digits, found " + Shown(rest));
    std::uint32_t number = 0;
    for (char c : rest.substr(4, close - 4)) {
        if (HexDigit(c) < 0)
            lines_.fail("bad hex digit in the type of " + Shown(rest));
        number = number << 4 | static_cast<std::uint32_t>(HexDigit(c));
    }
    return number;
}

// Comma-separated two-digit bytes; a backslash at the end of a line
// continues the list on the next line.
void ValueReader::readHexBytes(std::string_view rest)
{
    for (;;) {
        rest = TrimBlanks(rest);
        // A trailing backslash continues the list, and it is removed before the bytes are split.
        bool continues = !rest.empty() && rest.back() == '\\';
        if (continues)
            rest = TrimBlanks(rest.substr(0, rest.size() - 1));
        while (!rest.empty()) {
            std::size_t comma = rest.find(',');
            std::string_view byte = TrimBlanks(rest.substr(0, comma));
            if (byte.size() != 2 || HexDigit(byte[0]) < 0 || HexDigit(byte[1]) < 0)
                lines_.fail("bad hex byte " + Shown(byte) + "; each byte is two hex digits");
            if (building_)
                data.push_back(static_cast<unsigned char>(HexDigit(byte[0]) << 4 | HexDigit(byte[1])));
            if (comma == std::string_view::npos)
                break;
            rest = rest.substr(comma + 1);
            if (TrimBlanks(rest).empty() && !continues)
                lines_.fail("hex data ends in a comma with no \\ to continue it");
            if (TrimBlanks(rest).empty())
                break;
        }
        if (!continues)
            return;
        // Advances the shared Lines, so an error in the continued bytes names their own line.
        if (!lines_.next())
            lines_.fail("the file ends inside hex data continued with \\");
        rest = lines_.content();
    }
}

bool IsPlainValueLine(std::string_view line)
{
    const char *p = line.data();
    const char *const end = p + line.size();
    if (p == end || *p != '"')
        return false;
    // Needs at least three bytes from the closing quote: the quote, =, and a first data byte.
    const char *close = ClosingQuote(p + 1, end).at;
    if (!close || end - close < 3 || close[1] != '=')
        return false;
    p = close + 2;
    auto startsWith = [&p, end](std::string_view prefix) {
        return static_cast<std::size_t>(end - p) >= prefix.size() && std::string_view(p, prefix.size()) == prefix;
    };
    if (*p == '"') {
        close = ClosingQuote(p + 1, end).at;
        // The string must end the line, with nothing after it.
        return close && close + 1 == end;
    }
    if (startsWith("dword:")) {
        p += 6;
        if (end - p != 8)
            return false;
        for (; p < end; ++p)
            if (HexDigit(*p) < 0)
                return false;
        return true;
    }
    if (!startsWith("hex:"))
        return false;
    // Requires at least one byte, with no blanks and no continuation. Anything else, such as
    // hex(N):, blanks or @, gives false and raises no error.
    for (p += 4;; ++p) {
        if (end - p < 2 || HexDigit(p[0]) < 0 || HexDigit(p[1]) < 0)
            return false;
        p += 2;
        if (p == end)
            return true;
        if (*p != ',')
            return false;
    }
}

bool IsTrivia(std::string_view line)
{
    // Only an exact REGEDIT4 line counts as the header here.
    return line.empty() || line.front() == ';' || line.front() == '#' || line == "REGEDIT4";
}

}  // namespace host
