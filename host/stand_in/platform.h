// The process-wide state that the Windows calls of the host build act on:
// the registry, the table of open key handles, and the user interface. Like
// the calls on Windows, none throws: each returns a Windows error code, and
// the first that fails for want of memory is kept as the run's failure.
#ifndef PELLIKOR_HOST_PLATFORM_H
#define PELLIKOR_HOST_PLATFORM_H

#include <windows.h>

#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "console_ui.h"
#include "key_tree.h"

namespace host {

// Why a call failed that leaves the registry short of a change the program
// made: it then must not be saved.
enum class CallFailure { kNone, kOutOfMemory, kMemoryBound };

class Platform {
public:
    // deniedPaths: keys below HKEY_LOCAL_MACHINE ("Enum\\SCSI\\X") that refuse
    // to open, as keys without access rights do; callLog: where to trace
    // every registry call, or null.
    Platform(Registry &registry, ConsoleUi &ui, const std::set<std::string> &deniedPaths, std::FILE *callLog);
    ~Platform();
    Platform(const Platform &) = delete;
    Platform &operator=(const Platform &) = delete;

    LONG openKey(HKEY parent, LPCSTR path, REGSAM access, PHKEY result);
    LONG enumKey(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved, LPSTR className,
                 LPDWORD classSize, PFILETIME lastWrite);
    LONG enumValue(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved, LPDWORD type,
                   LPBYTE data, LPDWORD dataSize);
    LONG setValue(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE *data, DWORD size);
    LONG closeKey(HKEY key);

    int messageBox(LPCSTR text, LPCSTR caption, UINT style);
    BOOL beep(UINT type);

    bool changed() const { return changed_; }
    // What output was lost, and why: the boxes' or the event log's where
    // they were, else the call log's; nothing where none was.
    const std::optional<LostOutput> &lostOutput() const { return ui_.lost() ? ui_.lost() : lostCalls_; }
    // The first call that failed for want of memory: for the machine's, or
    // for the memory the run may take.
    CallFailure failure() const { return failure_; }
    std::size_t openKeys() const { return handles_.size(); }

private:
    struct OpenKey {
        Key *key;
        std::string path;  // from the root, with the names as stored
        REGSAM access;
    };
    OpenKey *lookUp(HKEY handle);
    // Writing the call log may take the C library's memory: called only
    // within guarded.
    void trace(const char *format, ...);
    // Runs a call, turning its running out of memory into the Windows error.
    LONG failed(CallFailure failure);
    template <typename Call>
    LONG guarded(Call call);

    Registry &registry_;
    ConsoleUi &ui_;
    std::set<std::string, FoldedLess> denied_;  // full paths
    std::FILE *callLog_;
    std::map<HKEY, OpenKey> handles_;
    std::uintptr_t nextHandle_ = 0x100;
    bool changed_ = false;
    CallFailure failure_ = CallFailure::kNone;
    std::optional<LostOutput> lostCalls_;
};

// Makes platform the one behind the Windows calls while this lives.
class ActivePlatform {
public:
    explicit ActivePlatform(Platform &platform);
    ~ActivePlatform();
    ActivePlatform(const ActivePlatform &) = delete;
    ActivePlatform &operator=(const ActivePlatform &) = delete;
};

}  // namespace host

#endif
