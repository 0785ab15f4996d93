/*
 * Runs the program's own string and memory routines and glibc's on the same inputs and returns a
 * line for each result that differs, leaving the verdict to the caller. Each destination has
 * kGuard pattern bytes behind it, and whole buffers are compared, so a write past the end shows as
 * a difference. Returned pointers are checked as offsets from the first argument, which must be 0.
 */
#include "libc_reference.h"

#include <cctype>
#include <cstring>
#include <strings.h>

#include "libc.h"

namespace test {
namespace {

// Room behind every copy, filled with a pattern that must survive it.
constexpr std::size_t kGuard = 8;
constexpr char kUntouched = '\x5a';

// Comparisons promise only a sign, so both results become -1, 0 or 1 first; 32 and 1 both give 1.
int Sign(int n)
{
    return (n > 0) - (n < 0);
}

// Escapes bytes outside printable ASCII, and the backslash itself, as \xHH so a message stays on
// one line and unambiguous; a newline shows as \x0a.
std::string Printable(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

class Differences {
public:
    void expectSame(const char *what, const std::string &ours, const std::string &theirs)
    {
        if (ours != theirs)
            found_.push_back(std::string(what) + ": ours \"" + Printable(ours) + "\", glibc \"" +
                             Printable(theirs) + "\"");
    }
    void expectSame(const char *what, long ours, long theirs)
    {
        if (ours != theirs)
            found_.push_back(std::string(what) + ": ours " + std::to_string(ours) + ", glibc " +
                             std::to_string(theirs));
    }
    std::vector<std::string> take() { return std::move(found_); }

private:
    std::vector<std::string> found_;
};

// A buffer of size bytes plus the guard, holding start and then the pattern.
std::string Buffer(std::size_t size, const std::string &start = "")
{
    std::string buffer(size + kGuard, kUntouched);
    buffer.replace(0, start.size(), start);
    return buffer;
}

}  // namespace

std::vector<std::string> LibcDifferences(const std::string &a, const std::string &b, std::size_t count)
{
    Differences d;
    const char *pa = a.c_str(), *pb = b.c_str();

    d.expectSame("strlen", static_cast<long>(pellikor_strlen(pa)), static_cast<long>(std::strlen(pa)));

    // Exactly room for a and its terminator.
    std::string ours = Buffer(a.size() + 1), theirs = ours;
    d.expectSame("strcpy returns its first argument", pellikor_strcpy(&ours[0], pa) - &ours[0], 0);
    std::strcpy(&theirs[0], pa);
    d.expectSame("strcpy", ours, theirs);

    // b and its terminator first, then room for a and a new terminator.
    ours = theirs = Buffer(b.size() + a.size() + 1, b + '\0');
    d.expectSame("strcat returns its first argument", pellikor_strcat(&ours[0], pa) - &ours[0], 0);
    std::strcat(&theirs[0], pa);
    d.expectSame("strcat", ours, theirs);

    // strncpy fills all count bytes, padding with zeros, so one byte more lands in the guard.
    ours = theirs = Buffer(count);
    d.expectSame("strncpy returns its first argument", pellikor_strncpy(&ours[0], pa, count) - &ours[0], 0);
    std::strncpy(&theirs[0], pa, count);
    d.expectSame("strncpy", ours, theirs);

    const char *oursFound = pellikor_strstr(pa, pb), *theirsFound = std::strstr(pa, pb);
    d.expectSame("strstr (offset, -1 for none)", oursFound ? oursFound - pa : -1L,
                 theirsFound ? theirsFound - pa : -1L);

    d.expectSame("_strnicmp (sign) against strncasecmp", Sign(pellikor__strnicmp(pa, pb, count)),
                 Sign(strncasecmp(pa, pb, count)));

    // The smaller of count and a's length, so memcpy never reads past a; count 10 with a "abc"
    // copies 3.
    std::size_t bytes = count < a.size() ? count : a.size();
    ours = theirs = Buffer(bytes);
    d.expectSame("memcpy returns its first argument", static_cast<char *>(pellikor_memcpy(&ours[0], pa, bytes)) - &ours[0], 0);
    std::memcpy(&theirs[0], pa, bytes);
    d.expectSame("memcpy", ours, theirs);

    // b's first byte read as unsigned, so high bytes stay 128 to 255, or 0x80 when b is empty.
    int fill = b.empty() ? 0x80 : static_cast<unsigned char>(b[0]);
    ours = theirs = Buffer(count);
    d.expectSame("memset returns its first argument", static_cast<char *>(pellikor_memset(&ours[0], fill, count)) - &ours[0], 0);
    std::memset(&theirs[0], fill, count);
    d.expectSame("memset", ours, theirs);

    return d.take();
}

// Empty when both agree; otherwise a line naming c and both results.
std::string ToupperDifference(int c)
{
    int ours = pellikor_toupper(c), theirs = std::toupper(c);
    if (ours == theirs)
        return "";
    return "toupper(" + std::to_string(c) + "): ours " + std::to_string(ours) + ", glibc " + std::to_string(theirs);
}

}  // namespace test
