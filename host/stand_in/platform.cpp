/*
 * Carries out the registry, message box and beep calls against an in-memory Registry and a
 * ConsoleUi, and returns Windows error codes. openKey walks a path from HKEY_LOCAL_MACHINE or from
 * an earlier handle. It records the key, its full path and the requested access in handles_ under
 * a new handle number, and enumKey, enumValue, setValue and closeKey look that handle up again.
 * Each registry call runs inside guarded, which turns a memory exception into
 * ERROR_NOT_ENOUGH_MEMORY and keeps the first such failure in failure_. Each registry call ends by
 * tracing its arguments and status to the call log, when there is one.
 */
#include "platform.h"

#include <cstdarg>
#include <cstring>
#include <new>


namespace host {

namespace {

// Access bit that an open handle must carry for setValue to write through it.
const REGSAM kKeySetValue = 0x0002;

// Copies a name and its terminator when both fit in size characters.
LONG CopyName(std::string_view from, LPSTR to, LPDWORD size)
{
    // Example: a name of 4 characters needs *size of at least 5. With 5 it copies 4 bytes plus the
    // terminator and sets *size to 4; with 4 it returns ERROR_MORE_DATA and writes nothing to the
    // buffer or to *size.
    if (from.size() + 1 > *size)
        return ERROR_MORE_DATA;
    std::memcpy(to, from.data(), from.size());
    to[from.size()] = '\0';
    *size = static_cast<DWORD>(from.size());
    return ERROR_SUCCESS;
}

}  // namespace

Platform::Platform(Registry &registry, ConsoleUi &ui, const std::set<std::string> &deniedPaths,
                   std::FILE *callLog)
    : registry_(registry), ui_(ui), callLog_(callLog)
{
    // Each denied path is stored under the same root prefix that openKey puts at the start of
    // fullPath, so "Enum\\SCSI\\X" is matched as kLocalMachine followed by "\\Enum\\SCSI\\X".
    for (const std::string &path : deniedPaths)
        denied_.insert(std::string(kLocalMachine) + "\\" + path);
}

Platform::~Platform() = default;

template <typename Call>
LONG Platform::guarded(Call call)
{
    // Both memory exceptions are caught here so that no registry call throws to its caller; any
    // other exception passes through.
    try {
        return call();
    } catch (const MemoryBoundPassed &) {
        return failed(CallFailure::kMemoryBound);
    } catch (const std::bad_alloc &) {
        return failed(CallFailure::kOutOfMemory);
    }
}

LONG Platform::failed(CallFailure failure)
{
    // Only the first failure of a run is kept; later ones still return the error but leave
    // failure_ as it was.
    if (failure_ == CallFailure::kNone)
        failure_ = failure;
    return ERROR_NOT_ENOUGH_MEMORY;
}

void Platform::trace(const char *format, ...)
{
    if (!callLog_)
        return;
    va_list args;
    va_start(args, format);
    std::vfprintf(callLog_, format, args);
    va_end(args);
    std::fputc('\n', callLog_);
    // Flushing after each line keeps the log complete up to the last call; only the first write
    // error is recorded, with the errno of that moment.
    if ((std::fflush(callLog_) != 0 || std::ferror(callLog_)) && !lostCalls_)
        lostCalls_ = LostOutput{"cannot write the call log (PELLIKOR_CALL_LOG)", {}, errno};
}

Platform::OpenKey *Platform::lookUp(HKEY handle)
{
    // Pointers into the map stay valid while other handles are opened or closed, so a caller may
    // hold the OpenKey through one call.
    auto it = handles_.find(handle);
    return it == handles_.end() ? nullptr : &it->second;
}

LONG Platform::openKey(HKEY parent, LPCSTR path, REGSAM access, PHKEY result)
{
    return guarded([&] {
        LONG status = ERROR_SUCCESS;
        std::string fullPath;
        Key *key = nullptr;
        // HKEY_LOCAL_MACHINE is the one predefined parent and is never in handles_; any other
        // parent must be a handle this object gave out.
        if (parent == HKEY_LOCAL_MACHINE) {
            fullPath = kLocalMachine;
            key = registry_.findRoot(kLocalMachine);  // none in an empty registry
            if (!key)
                status = ERROR_FILE_NOT_FOUND;
        } else if (OpenKey *open = lookUp(parent)) {
            fullPath = open->path;
            key = open->key;
        } else {
            status = ERROR_INVALID_HANDLE;
        }
        // A null result is refused even when the parent was found, and this is settled before the
        // walk, so nothing is opened without somewhere to put the handle.
        if (!result)
            status = ERROR_INVALID_PARAMETER;

        std::string_view rest = path ? path : "";
        // Walks the path one name at a time below the parent, adding each subkey's stored name to
        // fullPath; the first missing name ends the walk with ERROR_FILE_NOT_FOUND.
        while (status == ERROR_SUCCESS && !rest.empty()) {
            key = key->findSubkey(TakeName(rest));
            if (!key)
                status = ERROR_FILE_NOT_FOUND;
            else
                fullPath += "\\" + std::string(key->name());
        }
        // The check is made on the whole path reached, so only the listed keys themselves are
        // refused, not their parents or subkeys; FoldedLess decides which spellings match.
        if (status == ERROR_SUCCESS && denied_.count(fullPath))
            status = ERROR_ACCESS_DENIED;

        HKEY handle = nullptr;
        if (status == ERROR_SUCCESS) {
            // Handle numbers count up from nextHandle_ and are not given out again after closeKey,
            // so a stale handle is reported as invalid rather than reaching another key.
            handle = reinterpret_cast<HKEY>(nextHandle_);
            handles_[handle] = OpenKey{key, fullPath, access};
            ++nextHandle_;
            *result = handle;
        }
        trace("RegOpenKeyExA(%s,\"%s\",%08x) = %ld %p", parent == HKEY_LOCAL_MACHINE ? "HKLM" : "key",
              path ? path : "", static_cast<unsigned>(access), static_cast<long>(status),
              static_cast<void *>(handle));
        return status;
    });
}

LONG Platform::enumKey(HKEY handle, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved,
                       LPSTR className, LPDWORD classSize, PFILETIME lastWrite)
{
    return guarded([&] {
        OpenKey *open = lookUp(handle);
        // The caller's buffer size is kept before CopyName overwrites *nameSize, so the trace
        // shows what was passed in.
        DWORD sizeIn = nameSize ? *nameSize : 0;
        LONG status = ERROR_SUCCESS;
        const Key *subkey = nullptr;
        if (!open)
            status = ERROR_INVALID_HANDLE;
        else if (!name || !nameSize || reserved)
            status = ERROR_INVALID_PARAMETER;
        else if (!(subkey = open->key->subkeyAt(index)))
            status = ERROR_NO_MORE_ITEMS;
        else
            status = CopyName(subkey->name(), name, nameSize);

        if (status == ERROR_SUCCESS) {
            // No class names or write times are kept, so on success the class comes back empty and
            // the time as zero.
            if (className && classSize && *classSize > 0)
                className[0] = '\0';
            if (classSize)
                *classSize = 0;
            if (lastWrite)
                *lastWrite = FILETIME{0, 0};
        }
        trace("RegEnumKeyExA(%p,%u,%u) = %ld \"%s\"", static_cast<void *>(handle), static_cast<unsigned>(index),
              static_cast<unsigned>(sizeIn), static_cast<long>(status), status == ERROR_SUCCESS ? name : "");
        return status;
    });
}

LONG Platform::enumValue(HKEY handle, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved,
                         LPDWORD type, LPBYTE data, LPDWORD dataSize)
{
    return guarded([&] {
        OpenKey *open = lookUp(handle);
        DWORD sizeIn = nameSize ? *nameSize : 0;
        LONG status = ERROR_SUCCESS;
        std::optional<Value> value;
        if (!open)
            status = ERROR_INVALID_HANDLE;
        else if (!name || !nameSize || reserved || (data && !dataSize))
            status = ERROR_INVALID_PARAMETER;
        else if (!(value = open->key->valueAt(index)))  // the key's values are built here first
            status = ERROR_NO_MORE_ITEMS;
        else
            status = CopyName(value->name, name, nameSize);
        // A name too long for the buffer leaves there what an earlier call put.
        const bool named = status == ERROR_SUCCESS;

        if (status == ERROR_SUCCESS) {
            if (type)
                *type = value->type;
            if (dataSize) {
                // Example: a value of 4 bytes with room 2 sets *dataSize to 4 and returns
                // ERROR_MORE_DATA without copying, so the caller can retry with 4; with data null
                // only the size is reported.
                DWORD room = *dataSize;
                *dataSize = static_cast<DWORD>(value->data.size());
                if (data && room < value->data.size())
                    status = ERROR_MORE_DATA;
                else if (data && !value->data.empty())
                    std::memcpy(data, value->data.data(), value->data.size());
            }
        }
        // named was taken before a short data buffer could turn the status to ERROR_MORE_DATA, so
        // the name that was copied is still traced.
        trace("RegEnumValueA(%p,%u,%u) = %ld \"%s\" type %u", static_cast<void *>(handle),
              static_cast<unsigned>(index), static_cast<unsigned>(sizeIn), static_cast<long>(status),
              named ? name : "", value ? static_cast<unsigned>(value->type) : 0u);
        return status;
    });
}

LONG Platform::setValue(HKEY handle, LPCSTR name, DWORD reserved, DWORD type, const BYTE *data, DWORD size)
{
    return guarded([&] {
        OpenKey *open = lookUp(handle);
        LONG status = ERROR_SUCCESS;
        // Refusal order: unknown handle, then bad arguments, then a handle opened without
        // kKeySetValue.
        if (!open)
            status = ERROR_INVALID_HANDLE;
        else if (reserved || (!data && size > 0))
            status = ERROR_INVALID_PARAMETER;
        else if (!(open->access & kKeySetValue))
            status = ERROR_ACCESS_DENIED;
        // A write that changes no byte of the file leaves it alone, so that
        // the file is not replaced for nothing. Traced with what it returned.
        else
            status = guarded([&] {
                const std::string_view bytes(reinterpret_cast<const char *>(data), size);
                // A null name is passed as the empty name; only kStored sets changed_, and
                // kRefused becomes ERROR_ACCESS_DENIED.
                switch (open->key->update(name ? name : "", type, bytes)) {
                case Key::Update::kRefused:
                    return ERROR_ACCESS_DENIED;
                case Key::Update::kStored:
                    changed_ = true;
                    break;
                case Key::Update::kAlreadySo:
                    break;
                }
                return ERROR_SUCCESS;
            });

        std::string shown;  // only where there is a log to show it in
        // Example: data {0x01, 0xff} is shown as "01,ff"; the bytes are listed even when the call
        // was refused.
        for (DWORD i = 0; callLog_ && data && i < size; ++i) {
            char hex[4];
            std::snprintf(hex, sizeof hex, i ? ",%02x" : "%02x", data[i]);
            shown += hex;
        }
        trace("RegSetValueExA(%p,\"%s\",%u,%u,%s,%u) = %ld", static_cast<void *>(handle), name ? name : "",
              static_cast<unsigned>(reserved), static_cast<unsigned>(type), shown.c_str(),
              static_cast<unsigned>(size), static_cast<long>(status));
        return status;
    });
}

LONG Platform::closeKey(HKEY handle)
{
    return guarded([&] {
        LONG status = ERROR_SUCCESS;
        // Closing HKEY_LOCAL_MACHINE always succeeds; closing a handle twice gives
        // ERROR_INVALID_HANDLE the second time.
        if (handle != HKEY_LOCAL_MACHINE && handles_.erase(handle) == 0)
            status = ERROR_INVALID_HANDLE;
        trace("RegCloseKey(%p) = %ld", static_cast<void *>(handle), static_cast<long>(status));
        return status;
    });
}

int Platform::messageBox(LPCSTR text, LPCSTR caption, UINT style)
{
    try {
        // messageBox and beep are not traced and catch only std::bad_alloc; a null caption is
        // shown as "Error".
        ui_.messageBox(text ? text : "", caption ? caption : "Error", style);
        return 1;  // IDOK: the box has only the OK button
    } catch (const std::bad_alloc &) {
        // The failure is recorded as a registry call's would be, and 0 is returned in place of
        // IDOK.
        failed(CallFailure::kOutOfMemory);
        return 0;
    }
}

BOOL Platform::beep(UINT type)
{
    try {
        ui_.beep(type);
        return TRUE;
    } catch (const std::bad_alloc &) {
        // FALSE reports the failed beep to the caller, with the failure kept for the run.
        failed(CallFailure::kOutOfMemory);
        return FALSE;
    }
}

}  // namespace host
