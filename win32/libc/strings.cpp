// String, memory and case functions in the C locale: only the ASCII letters
// fold, every byte from 0x80 up stands for itself. Compiled freestanding, so
// that the compiler does not turn these loops back into calls of themselves.
#include "libc.h"

#ifdef _WIN32
// The declarations the program is compiled against: a definition here that
// differs from them does not compile.
#include <ctype.h>
#include <string.h>
#endif

namespace {

unsigned char FoldToLower(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

}  // namespace

extern "C" {

size_t LIBC_NAME(strlen)(const char *s)
{
    const char *end = s;
    while (*end != '\0')
        end++;
    return static_cast<size_t>(end - s);
}

char *LIBC_NAME(strcpy)(char *to, const char *from)
{
    char *at = to;
    while ((*at++ = *from++) != '\0') {
    }
    return to;
}

char *LIBC_NAME(strcat)(char *to, const char *from)
{
    LIBC_NAME(strcpy)(to + LIBC_NAME(strlen)(to), from);
    return to;
}

// Copies at most count bytes and pads the rest of them with NULs; like the
// standard one, it leaves the copy unterminated when from is count or longer.
char *LIBC_NAME(strncpy)(char *to, const char *from, size_t count)
{
    size_t i = 0;
    for (; i < count && from[i] != '\0'; i++)
        to[i] = from[i];
    for (; i < count; i++)
        to[i] = '\0';
    return to;
}

char *LIBC_NAME(strstr)(const char *haystack, const char *needle)
{
    for (;; haystack++) {
        size_t i = 0;
        while (needle[i] != '\0' && haystack[i] == needle[i])
            i++;
        if (needle[i] == '\0')
            return const_cast<char *>(haystack);
        if (haystack[i] == '\0')
            return nullptr;
    }
}

// Folds to lower case before comparing, as the C library does, so that the
// sign against '_' and the other bytes between the two letter ranges is the
// standard one.
int LIBC_NAME(_strnicmp)(const char *a, const char *b, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        unsigned char ca = FoldToLower(static_cast<unsigned char>(a[i]));
        unsigned char cb = FoldToLower(static_cast<unsigned char>(b[i]));
        if (ca != cb)
            return ca - cb;
        if (ca == '\0')
            break;
    }
    return 0;
}

int LIBC_NAME(toupper)(int c)
{
    return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
}

void *LIBC_NAME(memcpy)(void *to, const void *from, size_t count)
{
    unsigned char *t = static_cast<unsigned char *>(to);
    const unsigned char *f = static_cast<const unsigned char *>(from);
    while (count-- > 0)
        *t++ = *f++;
    return to;
}

void *LIBC_NAME(memset)(void *to, int byte, size_t count)
{
    unsigned char *t = static_cast<unsigned char *>(to);
    while (count-- > 0)
        *t++ = static_cast<unsigned char>(byte);
    return to;
}

}  // extern "C"
