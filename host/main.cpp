// Start-up of the host build: the same steps as the Windows entry, over the
// stand-in platform, with the registry loaded from and saved to a .reg file.
//
// Environment:
//   PELLIKOR_REGISTRY      the .reg file (default: registry.reg here)
//   PELLIKOR_EVENTS        a file to append each beep and box to, one a line
//   PELLIKOR_COMMAND_LINE  the raw command line, instead of one made from the
//                          arguments (for lines no shell can pass)
//   PELLIKOR_DENY_OPEN     keys below HKEY_LOCAL_MACHINE, separated by ';',
//                          that refuse to open
//   PELLIKOR_CALL_LOG      a file to append every registry call to
#include <windows.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "command_line.h"
#include "command_tail.h"
#include "console_ui.h"
#include "platform.h"
#include "registry_file.h"
#include "standard_descriptors.h"
#include "system_reason.h"

namespace {

enum ExitStatus { kCannotLoad = 2, kCannotSave = 3, kOutputLost = 4 };

// Says what failed, and gives the status the run ends with for what that
// left of the file.
int Failed(const host::Failure &failure)
{
    std::fprintf(stderr, "pellikor: %s\n", failure.message.c_str());
    return failure.outcome == host::Outcome::kNothingChanged ? kCannotLoad : kCannotSave;
}

// The same where the program's calls failed for want of memory, said
// without any: there may be none left.
int RanOutOfMemory(const char *path)
{
    std::fprintf(stderr, "pellikor: %s: not saved: the run ran out of memory; %s is unchanged\n", path, path);
    return kCannotSave;
}

int PassedTheBound(const char *path)
{
    std::fprintf(stderr,
                 "pellikor: %s: not saved: the run would take more than 4 times the file's size plus 64 MiB of "
                 "memory; %s is unchanged\n",
                 path, path);
    return kCannotSave;
}

std::string Environment(const char *name)
{
    const char *value = std::getenv(name);
    return value ? value : "";
}

std::set<std::string> Split(const std::string &list, char separator)
{
    std::set<std::string> items;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(separator, start);
        if (end == std::string::npos)
            end = list.size();
        if (end > start)
            items.insert(list.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

// Stands for the module's instance handle, which nothing reads.
char g_moduleHandle;

}  // namespace

int main(int argc, char **argv)
{
    // Before anything is opened, so that the registry never lands on one.
    // Descriptor 2 is then still the run's standard error, or closed and
    // the message lost: never a file of ours.
    if (const char *closed = host::OpenStandardDescriptors()) {
        std::fprintf(stderr, "pellikor: cannot open /dev/null in place of the closed %s: %s\n", closed,
                     std::strerror(errno));
        return kCannotLoad;
    }
    // A box that cannot be shown, on a pipe whose reader has gone, does not
    // end the run, as a box on Windows does not: the run saves, then says
    // that output was lost.
    std::signal(SIGPIPE, SIG_IGN);

    // Named without an allocation, so that running out of memory can name it.
    // Set but empty, as PELLIKOR_REGISTRY=$UNSET leaves it, is taken as unset,
    // as shells take an empty default.
    const char *registryPath = std::getenv("PELLIKOR_REGISTRY");
    if (!registryPath || !*registryPath)
        registryPath = "registry.reg";
    // The step under way, named where memory runs out: until the program
    // starts, nothing has been changed. Null once it has started.
    const char *const kReadTheFile = "read the file";
    const char *step = "build the command line";
    try {
        const char *rawOverride = std::getenv("PELLIKOR_COMMAND_LINE");
        std::string raw = rawOverride ? rawOverride : host::RawCommandLine(argc, argv);
        std::vector<char> commandLine(raw.begin(), raw.end());
        commandLine.push_back('\0');

        step = kReadTheFile;
        host::RegistryFile file(registryPath);
        if (const std::optional<host::Failure> failure = file.load())
            return Failed(*failure);
        step = "open the event log";
        host::ConsoleUi ui(stdout, isatty(STDIN_FILENO) != 0, Environment("PELLIKOR_EVENTS"));

        step = "open the call log";
        std::string callLogPath = Environment("PELLIKOR_CALL_LOG");
        std::unique_ptr<std::FILE, int (*)(std::FILE *)> callLog(
            callLogPath.empty() ? nullptr : std::fopen(callLogPath.c_str(), "a"), &std::fclose);
        if (!callLogPath.empty() && !callLog) {
            const int error = errno;  // before the error and its message are allocated
            throw std::runtime_error(host::Reason(callLogPath + ": cannot open the call log", {}, error));
        }

        step = "read PELLIKOR_DENY_OPEN";
        host::Platform platform(file.registry(), ui, Split(Environment("PELLIKOR_DENY_OPEN"), ';'),
                                callLog.get());
        host::ActivePlatform active(platform);
        step = nullptr;

        int status = WinMain(reinterpret_cast<HINSTANCE>(&g_moduleHandle), nullptr,
                             CommandTail(commandLine.data()), SW_SHOWDEFAULT);

        if (platform.openKeys() != 0)
            std::fprintf(stderr, "pellikor: %zu registry keys were left open\n", platform.openKeys());
        if (platform.failure() == host::CallFailure::kOutOfMemory)
            return RanOutOfMemory(registryPath);
        if (platform.failure() == host::CallFailure::kMemoryBound)
            return PassedTheBound(registryPath);
        // Taken before the save: once the file is replaced, nothing may fail
        // for want of memory and report it unsaved.
        const std::string lost = platform.lostOutput();
        if (platform.changed())
            if (const std::optional<host::Failure> failure = file.save()) {
                status = Failed(*failure);
                if (failure->outcome != host::Outcome::kSavedNotFlushed)
                    return status;
            }
        const bool flushed = std::fflush(stdout) == 0 && !std::ferror(stdout);
        const char *flushFailure = flushed ? "" : std::strerror(errno);
        if (!lost.empty() || !flushed) {
            std::fprintf(stderr, "pellikor: output lost: %s%s; %s %s\n",
                         lost.empty() ? "cannot write to standard output: " : lost.c_str(),
                         lost.empty() ? flushFailure : "", registryPath,
                         platform.changed() ? "was saved" : "needed no change");
            if (status != kCannotSave)
                status = kOutputLost;
        }
        // The system takes the registry's memory back at once, far faster
        // than freeing a large one key by key; the lock goes with the process.
        std::fflush(nullptr);
        std::_Exit(status);
    } catch (const host::MemoryBoundPassed &) {  // by the save
        return PassedTheBound(registryPath);
    } catch (const std::bad_alloc &) {
        if (step) {
            // The file's own step names it, as its other faults do.
            const bool reading = step == kReadTheFile;
            std::fprintf(stderr, "pellikor: %s%snot enough memory to %s; nothing was changed\n",
                         reading ? registryPath : "", reading ? ": " : "", step);
            return kCannotLoad;
        }
        return RanOutOfMemory(registryPath);
    } catch (const std::exception &e) {  // a test log that cannot be opened
        std::fprintf(stderr, "pellikor: %s\n", e.what());
        return kCannotLoad;
    }
}
