// Prints the Windows version that GetVersionEx reports to a program of this
// name, as Wine's per-program settings give it: run as a copy named
// Pellikor.exe, it sees what Pellikor.exe would.
//   version_probe.exe    prints "platform P version MAJOR.MINOR build B"
#include <windows.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>

int main()
{
    OSVERSIONINFOA version = {};
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionExA(&version)) {
        std::fprintf(stderr, "version_probe: GetVersionEx failed: error %lu\n", GetLastError());
        return 1;
    }
    _setmode(_fileno(stdout), _O_BINARY);
    std::printf("platform %lu version %lu.%lu build %lu\n", version.dwPlatformId, version.dwMajorVersion,
                version.dwMinorVersion, version.dwBuildNumber & 0xffff);
    return 0;
}
