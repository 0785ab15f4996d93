// The few C library functions that the program and the compiler call, our
// own, so that Pellikor.exe needs no C runtime DLL: Windows 95 shipped none.
// The Windows builds define them under their standard names; the host tests
// compile the same code under a prefix, beside glibc's, to compare the two.
#ifndef PELLIKOR_LIBC_H
#define PELLIKOR_LIBC_H

#include <stddef.h>

#ifdef PELLIKOR_LIBC_PREFIXED
#define LIBC_NAME(name) pellikor_##name
#else
#define LIBC_NAME(name) name
#endif

extern "C" {
size_t LIBC_NAME(strlen)(const char *s);
char *LIBC_NAME(strcpy)(char *to, const char *from);
char *LIBC_NAME(strcat)(char *to, const char *from);
char *LIBC_NAME(strncpy)(char *to, const char *from, size_t count);
char *LIBC_NAME(strstr)(const char *haystack, const char *needle);
int LIBC_NAME(_strnicmp)(const char *a, const char *b, size_t count);
int LIBC_NAME(toupper)(int c);
void *LIBC_NAME(memcpy)(void *to, const void *from, size_t count);
void *LIBC_NAME(memset)(void *to, int byte, size_t count);
}

#endif
