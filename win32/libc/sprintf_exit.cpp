// The two C library functions that only the system can provide, on calls
// that the first Windows 95 already has.
#include <windows.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

extern "C" {

// USER32's formatter writes at most 1,024 bytes and knows no floating point;
// the program formats one short message with %s alone.
int sprintf(char *buffer, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    int length = wvsprintfA(buffer, format, arguments);
    va_end(arguments);
    return length;
}

void exit(int status)
{
    ExitProcess(static_cast<UINT>(status));
}

}  // extern "C"
