#include "regedit4_lines.h"

#include <cstdio>

namespace host {

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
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

}  // namespace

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

std::string_view TrimBlanks(std::string_view s)
{
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

bool IsTrivia(std::string_view line)
{
    return line.empty() || line.front() == ';' || line.front() == '#' || line == "REGEDIT4";
}

std::string Shown(std::string_view s)
{
    return "\"" + Printable(s.substr(0, 40)) + (s.size() > 40 ? "...\"" : "\"");
}

std::string ShownEnd(std::string_view s)
{
    return s.size() > 40 ? "\"..." + Printable(s.substr(s.size() - 40)) + "\"" : "\"" + Printable(s) + "\"";
}

}  // namespace host
