// The Windows calls of the host build, forwarded to the active platform.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "key_tree.h"
#include "platform.h"

namespace {

// The one platform of the process, as Windows has one registry and one
// desktop per process.
host::Platform *g_platform = nullptr;

// Every forwarded call goes through here; a call made outside the lifetime of an ActivePlatform
// aborts the process rather than returning an error code.
host::Platform &Active()
{
    if (!g_platform) {
        std::fputs("pellikor: a Windows call was made with no host platform active\n", stderr);
        std::abort();
    }
    return *g_platform;
}

}  // namespace

namespace host {

ActivePlatform::ActivePlatform(Platform &platform)
{
    // Only one platform is active at a time: a second ActivePlatform replaces the first.
    g_platform = &platform;
}

ActivePlatform::~ActivePlatform()
{
    // Clears rather than restores, so after a nested ActivePlatform ends no platform is active.
    g_platform = nullptr;
}

}  // namespace host

extern "C" {

// The third argument is not used.
LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult)
{
    return Active().openKey(hKey, lpSubKey, samDesired, phkResult);
}

LONG RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPSTR lpClass,
                   LPDWORD lpcchClass, PFILETIME lpftLastWriteTime)
{
    return Active().enumKey(hKey, dwIndex, lpName, lpcchName, lpReserved, lpClass, lpcchClass, lpftLastWriteTime);
}

LONG RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                   LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    return Active().enumValue(hKey, dwIndex, lpValueName, lpcchValueName, lpReserved, lpType, lpData, lpcbData);
}

LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE *lpData, DWORD cbData)
{
    return Active().setValue(hKey, lpValueName, Reserved, dwType, lpData, cbData);
}

LONG RegCloseKey(HKEY hKey)
{
    return Active().closeKey(hKey);
}

// The window handle is not used.
int MessageBoxA(HWND, LPCSTR lpText, LPCSTR lpCaption, UINT uType)
{
    return Active().messageBox(lpText, lpCaption, uType);
}

BOOL MessageBeep(UINT uType)
{
    return Active().beep(uType);
}

int _strnicmp(const char *a, const char *b, size_t count)
{
    // Compares at most count characters after FoldAscii; a difference, or a terminator reached in
    // both at once, ends the loop. Example: "abc" and "abd" with count 2 return 0, and with count
    // 3 return the difference of the folded 'c' and 'd'.
    for (size_t i = 0; i < count; ++i) {
        const int ca = host::FoldAscii(a[i]), cb = host::FoldAscii(b[i]);
        if (ca != cb || ca == 0)
            return ca - cb;
    }
    return 0;
}

}  // extern "C"
