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
//   PELLIKOR_TEST_MEMORY_ALLOWANCE  a factor for the memory a run may take
#include <windows.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <unistd.h>

#include "command_line.h"
#include "command_tail.h"
#include "console_ui.h"
#include "platform.h"
#include "failure.h"
#include "registry_file.h"
#include "standard_descriptors.h"

namespace {

enum ExitStatus { kCannotLoad = 2, kCannotSave = 3, kOutputLost = 4 };

// The status a run ends with for what its failure left of the file.
int StatusFor(host::Outcome outcome)
{
    return outcome == host::Outcome::kNothingChanged ? kCannotLoad : kCannotSave;
}

// What failed, on what where one is named, and why where the system said.
void SayWhat(const char *what, const std::string &object, int error)
{
    std::fputs(what, stderr);
    if (!object.empty())
        std::fprintf(stderr, " %s", object.c_str());
    if (error != 0)
        std::fprintf(stderr, ": %s", std::strerror(error));
}

// Says what failed, on what and why, and what that left of the file; path
// is null where the failure names no file.
int Failed(const char *path, const host::Failure &failure)
{
    using host::Outcome;
    std::fputs("pellikor: ", stderr);
    if (path) {
        std::fputs(path, stderr);
        if (failure.line > 0)
            std::fprintf(stderr, ":%lld", failure.line);
        std::fputs(": ", stderr);
    }
    if (failure.outcome == Outcome::kNotSaved || failure.outcome == Outcome::kAnotherProgramsFile)
        std::fputs("not saved: ", stderr);
    SayWhat(failure.what.c_str(), failure.object, failure.error);
    if (failure.outcome == Outcome::kNotSaved)
        std::fprintf(stderr, "; %s is unchanged", path);
    if (failure.outcome == Outcome::kSavedNotFlushed)
        std::fprintf(stderr, "; the new file is in place but may not survive a crash");
    std::fprintf(stderr, "\n");
    return StatusFor(failure.outcome);
}

// What a registry call that took more memory than there was, or than the
// run may take, left: the run is not saved.
host::Failure CallsFailed(host::CallFailure failure)
{
    if (failure == host::CallFailure::kMemoryBound)
        return host::RanShort(host::Outcome::kNotSaved, host::MemoryBoundPassed());
    return host::RanShort(host::Outcome::kNotSaved, std::bad_alloc());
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

// Opens a test log for appending. A FIFO that nobody reads would make the
// open wait, and the run with it, holding the registry's lock: the open
// waits for nothing (ENXIO), and writes wait as they would on a file.
int OpenLog(const std::string &path)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd >= 0 && fcntl(fd, F_SETFL, O_APPEND) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// What multiplies the memory a run may take: 1, unless a test sets a factor
// to see what a run refused would have taken.
double Allowance()
{
    const char *factor = std::getenv("PELLIKOR_TEST_MEMORY_ALLOWANCE");
    char *end = nullptr;
    const double allowance = factor ? std::strtod(factor, &end) : 1;
    return factor && (end == factor || *end || !(allowance > 0)) ? 1 : allowance;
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
    host::HoldMemoryAsCounted();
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
    // What running out of memory in the step under way says, a fixed text:
    // until the program starts, nothing has been changed. The load says its
    // own.
    const char *shortOfMemory = "not enough memory to build the command line; nothing was changed";
    try {
        const char *rawOverride = std::getenv("PELLIKOR_COMMAND_LINE");
        std::string commandLine = rawOverride ? rawOverride : host::RawCommandLine(argc, argv);

        host::RegistryFile file(registryPath, Allowance());
        if (const std::optional<host::Failure> failure = file.load())
            return Failed(registryPath, *failure);
        shortOfMemory = "not enough memory to open the event log; nothing was changed";
        std::string eventLogPath = Environment("PELLIKOR_EVENTS");
        const int eventLog = eventLogPath.empty() ? -1 : OpenLog(eventLogPath);
        if (!eventLogPath.empty() && eventLog < 0) {
            const int error = errno;  // before the failure's parts are allocated
            return Failed(eventLogPath.c_str(), host::Failure("cannot open the event log", {}, error));
        }
        host::ConsoleUi ui(stdout, isatty(STDIN_FILENO) != 0, eventLog, std::move(eventLogPath));

        shortOfMemory = "not enough memory to open the call log; nothing was changed";
        std::string callLogPath = Environment("PELLIKOR_CALL_LOG");
        const int callLogFd = callLogPath.empty() ? -1 : OpenLog(callLogPath);
        if (!callLogPath.empty() && callLogFd < 0) {
            const int error = errno;  // before the failure's parts are allocated
            return Failed(callLogPath.c_str(), host::Failure("cannot open the call log", {}, error));
        }
        std::unique_ptr<std::FILE, int (*)(std::FILE *)> callLog(
            callLogFd < 0 ? nullptr : fdopen(callLogFd, "a"), &std::fclose);
        if (callLogFd >= 0 && !callLog) {  // no room for the stream
            close(callLogFd);
            throw std::bad_alloc();
        }

        shortOfMemory = "not enough memory to read PELLIKOR_DENY_OPEN; nothing was changed";
        host::Platform platform(file.registry(), ui, Split(Environment("PELLIKOR_DENY_OPEN"), ';'),
                                callLog.get());
        host::ActivePlatform active(platform);
        shortOfMemory = nullptr;  // the calls catch their own

        int status = WinMain(reinterpret_cast<HINSTANCE>(&g_moduleHandle), nullptr,
                             CommandTail(commandLine.data()), SW_SHOWDEFAULT);

        if (platform.openKeys() != 0)
            std::fprintf(stderr, "pellikor: %zu registry keys were left open\n", platform.openKeys());
        if (platform.failure() != host::CallFailure::kNone)
            return Failed(registryPath, CallsFailed(platform.failure()));
        if (platform.changed())
            if (const std::optional<host::Failure> failure = file.save()) {
                status = Failed(registryPath, *failure);
                if (failure->outcome != host::Outcome::kSavedNotFlushed)
                    return status;
            }
        const std::optional<host::LostOutput> &lost = platform.lostOutput();
        const bool flushed = std::fflush(stdout) == 0 && !std::ferror(stdout);
        const int flushError = errno;  // before anything is said
        if (lost || !flushed) {
            std::fputs("pellikor: output lost: ", stderr);
            if (lost)
                SayWhat(lost->what, lost->object, lost->error);
            else
                SayWhat("cannot write to standard output", {}, flushError);
            std::fprintf(stderr, "; %s %s\n", registryPath, platform.changed() ? "was saved" : "needed no change");
            if (status != kCannotSave)
                status = kOutputLost;
        }
        // The system takes the registry's memory back at once, far faster
        // than freeing a large one key by key; the lock goes with the process.
        std::fflush(nullptr);
        std::_Exit(status);
    } catch (const std::bad_alloc &) {
        if (!shortOfMemory)
            return Failed(registryPath, CallsFailed(host::CallFailure::kOutOfMemory));
        return Failed(nullptr, host::Failure(shortOfMemory));
    }
}
