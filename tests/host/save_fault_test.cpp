// Saves that fail for real: no room on the device, a folder the run may not
// write, a file-size limit, and a file another program replaced, rewrote or
// cut short while the run held it. Each ends with status 3, a message that
// says what failed, the old file whole and no temporary file left behind.
// And boxes lost on a full file system, which end a run that saved with
// status 4; and system calls of the load and the save made to fail by
// strace, each named with its reason and blamed on no other program.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "drive.h"
#include "process.h"
#include "registry_dump.h"
#include "terminal.h"

namespace test {
namespace {

const std::string kOff = "REGEDIT4\r\n\r\n" + kInstanceLine + "\"DMACurrentlyUsed\"=hex:00\r\n";
const std::string kOn = "REGEDIT4\r\n\r\n" + kInstanceLine + "\"DMACurrentlyUsed\"=hex:01\r\n";

// scsi.reg padded with a comment, so that its copy needs room of its own.
std::string Padded(std::size_t bytes)
{
    return ReadFile(Fixture("scsi.reg")) + Comments(bytes);
}

void ExpectNotSaved(const ProcessResult &result, const std::string &registry, const std::string &failure)
{
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.err.rfind("pellikor: " + registry + ": not saved: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(failure), std::string::npos) << result.err;
}

// A fresh folder with a 64 KiB file system of its own, unmounted before the
// folder goes.
class SmallFileSystem {
public:
    SmallFileSystem() : mounted_(mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, "size=64k") == 0), error_(errno) {}
    ~SmallFileSystem()
    {
        if (mounted_)
            umount(dir_.path().c_str());
    }
    SmallFileSystem(const SmallFileSystem &) = delete;
    SmallFileSystem &operator=(const SmallFileSystem &) = delete;

    bool mounted() const { return mounted_; }
    std::string whyNot() const { return std::strerror(error_); }
    const TempDir &dir() const { return dir_; }

private:
    TempDir dir_;
    bool mounted_;
    int error_;
};

TEST(SaveFault, NoRoomOnTheDevice)
{
    SmallFileSystem small;
    if (!small.mounted())
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << small.whyNot();
    const TempDir &dir = small.dir();
    const std::string registry = dir / "registry.reg";
    const std::string text = Padded(40000);  // room for it, not for a second copy
    WriteFile(registry, text);

    ProcessResult result = RunHost(registry, "Pellikor ON");
    ExpectNotSaved(result, registry, "No space left on device; " + registry + " is unchanged\n");
    EXPECT_TRUE(ReadFile(registry) == text);
    EXPECT_EQ(dir.files(), std::vector<std::string>{"registry.reg"});
}

// Standard output a file on a file system that fills up: the boxes are lost,
// the registry elsewhere is saved, and the run says so with status 4.
TEST(SaveFault, OutputOnAFullFileSystem)
{
    SmallFileSystem small;
    TempDir dir;
    if (!small.mounted())
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << small.whyNot();
    const TempDir &full = small.dir();
    RunProcess({"/bin/sh", "-c", "cat /dev/zero > '" + full / "filler" + "'"}, {});  // until it is full
    const std::string registry = dir / "registry.reg";
    WriteFile(registry, Padded(10));

    ProcessResult result =
        RunHost(registry, "Pellikor ON /V", {{}, {"/bin/sh", "-c", "exec \"$0\" > '" + full / "boxes" + "'"}});
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.err, "pellikor: output lost: cannot show the boxes on standard output: No space left on device; " +
                              registry + " was saved\n");
    EXPECT_NE(ReadFile(registry), Padded(10)) << "the registry was saved";
}

// Root writes any folder, so the run is made as nobody, who may write the
// file but not the folder it is in.
TEST(SaveFault, FolderThatCannotBeWritten)
{
    TempDir dir;
    chmod(dir.path().c_str(), 0755);
    const std::string registry = dir / "registry.reg";
    const std::string text = Padded(10);
    WriteFile(registry, text);
    chmod(registry.c_str(), 0666);

    ProcessResult result = RunHost(registry, "Pellikor ON", {{}, {}, true});
    ExpectNotSaved(result, registry,
                   "cannot create a temporary file in " + dir.path() + ": Permission denied; " + registry +
                       " is unchanged\n");
    EXPECT_TRUE(ReadFile(registry) == text);
    EXPECT_EQ(dir.files(), std::vector<std::string>{"registry.reg"});
}

// A folder that nobody, its owner, may write but not read (mode 0300): the
// file is saved all the same, without the flush of the folder, which needs
// it open for reading.
TEST(SaveFault, FolderThatCannotBeReadIsSavedUnflushed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a folder to another user needs root";
    TempDir dir;
    const std::string registry = dir / "registry.reg";
    WriteFile(registry, kOff);
    ASSERT_EQ(chown(registry.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown(dir.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0300), 0);

    ProcessResult result = RunHost(registry, "Pellikor ON", {{}, {}, true});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(ReadFile(registry), kOn);
    EXPECT_EQ(dir.files(), std::vector<std::string>{"registry.reg"});
}

TEST(SaveFault, FileSizeLimit)
{
    // Even root cannot write past the limit; the message is smaller than it.
    TempDir dir;
    const std::string registry = dir / "registry.reg";
    const std::string text = Padded(4000);
    WriteFile(registry, text);
    ProcessResult result = RunHost(registry, "Pellikor ON", {{}, {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 2; exec \"$0\""}});
    ExpectNotSaved(result, registry, "File too large; " + registry + " is unchanged\n");
    EXPECT_TRUE(ReadFile(registry) == text);
    EXPECT_EQ(dir.files(), std::vector<std::string>{"registry.reg"});
}

// Another program that ignores the lock changes the file while a /V run is
// held at its first box, after it has read the file: the run must not crash
// and must leave the other program's file as that program left it.
struct ForeignChange {
    const char *name;
    void (*change)(const std::string &registry, const std::string &theirs);
    const char *failure = "another program changed or replaced the file while it was in use; its version is kept\n";
};

void PrintTo(const ForeignChange &c, std::ostream *out)
{
    *out << c.name;
}

const ForeignChange kForeignChanges[] = {
    {"Removed", [](const std::string &registry, const std::string &) { std::filesystem::remove(registry); },
     "another program removed the file while it was in use\n"},
    {"ReplacedByRename",
     [](const std::string &registry, const std::string &theirs) {
         WriteFile(registry + ".new", theirs);
         std::filesystem::rename(registry + ".new", registry);
     }},
    {"RewrittenInPlace", [](const std::string &registry, const std::string &theirs) { WriteFile(registry, theirs); }},
    {"Truncated", [](const std::string &registry, const std::string &) { truncate(registry.c_str(), 0); }},
    // One byte edited where it stands, its size and modification time put back.
    {"EditedInPlaceWithItsTimeRestored",
     [](const std::string &registry, const std::string &) {
         struct stat before;
         ASSERT_EQ(stat(registry.c_str(), &before), 0);
         std::string text = ReadFile(registry);
         char &middle = text[text.size() / 2];
         middle = middle == 'x' ? 'y' : 'x';
         WriteFile(registry, text);
         const struct timespec times[2] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(utimensat(AT_FDCWD, registry.c_str(), times, 0), 0);
     }},
};

class ChangedWhileHeld : public testing::TestWithParam<ForeignChange> {};

TEST_P(ChangedWhileHeld, EndsWithStatus3AndKeepsTheOtherProgramsFile)
{
    TempDir dir;
    const std::string registry = dir / "registry.reg";
    // Large enough that a change in its middle is far from either end.
    WriteFile(registry, Padded(1 << 20));
    TerminalRun run(HostCommand(), HostEnvironment(registry, "Pellikor ON /V"));
    ASSERT_TRUE(run.waitFor("press Enter")) << run.finish().err;

    const std::string theirs = ReadFile(Fixture("scsi.reg")) + "; written by another program\r\n";
    GetParam().change(registry, theirs);
    const bool removed = !std::filesystem::exists(registry);
    const std::string left = removed ? "" : ReadFile(registry);

    ProcessResult result = run.finish();
    ExpectNotSaved(result, registry, GetParam().failure);
    if (removed) {
        EXPECT_EQ(dir.files(), std::vector<std::string>{}) << "nothing is left, and the file is not made anew";
    } else {
        EXPECT_TRUE(ReadFile(registry) == left) << "the other program's file is kept";
        EXPECT_EQ(dir.files(), std::vector<std::string>{"registry.reg"}) << "no temporary file is left";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ChangedWhileHeld, testing::ValuesIn(kForeignChanges),
                         [](const testing::TestParamInfo<ForeignChange> &info) { return info.param.name; });

// Through a shared mapping whose pages were all written once before the run
// started, another program rewrites the file while a run holds it: size and
// times stay as the run read them, and only the bytes show the change.
TEST(ChangedUnseenBySizeAndTimes, IsFoundByTheBytesAndKept)
{
    TempDir dir;
    const std::string registry = dir / "registry.reg";
    const std::string ours = Padded(1 << 20);
    WriteFile(registry, ours);
    const int fd = open(registry.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    void *mapped = mmap(nullptr, ours.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    struct Unmap {
        void *at;
        std::size_t size;
        int fd;
        ~Unmap()
        {
            munmap(at, size);
            close(fd);
        }
    } unmap{mapped, ours.size(), fd};
    auto *bytes = static_cast<volatile char *>(mapped);
    // The first store to a page is what sets the file's times: do it now.
    for (std::size_t at = 0; at < ours.size(); at += 4096)
        bytes[at] = bytes[at];
    struct stat before {};
    ASSERT_EQ(stat(registry.c_str(), &before), 0);

    TerminalRun run(HostCommand(), HostEnvironment(registry, "Pellikor ON /V"));
    ASSERT_TRUE(run.waitFor("press Enter")) << run.finish().err;
    // A line gone early and a comment as long added at the end: every
    // later byte moves.
    std::string theirs = ours;
    const std::string gone = "\"Class\"=\"CDROM\"\r\n";
    theirs.erase(theirs.find(gone), gone.size());
    theirs += ";" + std::string(gone.size() - 3, '+') + "\r\n";
    ASSERT_EQ(theirs.size(), ours.size());
    for (std::size_t at = 0; at < theirs.size(); ++at)
        bytes[at] = theirs[at];
    struct stat after {};
    ASSERT_EQ(stat(registry.c_str(), &after), 0);
    if (after.st_size != before.st_size || after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
        after.st_mtim.tv_nsec != before.st_mtim.tv_nsec || after.st_ctim.tv_sec != before.st_ctim.tv_sec ||
        after.st_ctim.tv_nsec != before.st_ctim.tv_nsec) {
        run.finish();
        GTEST_SKIP() << "the system set the file's times on the change (its pages were written back meanwhile)";
    }

    ProcessResult result = run.finish();
    ExpectNotSaved(result, registry,
                   "another program changed or replaced the file while it was in use; its version is kept\n");
    EXPECT_TRUE(ReadFile(registry) == theirs) << "the other program's file is kept";
    EXPECT_EQ(dir.files(), std::vector<std::string>{"registry.reg"}) << "no temporary file is left";
}

// ---------------------------------------------------------------- system calls that fail

// Empty where strace can make the program's system calls fail here, or why not.
const std::string &WhyNoStrace()
{
    static const std::string why = [] {
        if (access("/usr/bin/strace", X_OK) != 0)
            return std::string("strace is not installed (scripts/install-deps host installs it)");
        ProcessResult probe = RunProcess({"/usr/bin/strace", "-qq", "-o", "/dev/null", "/bin/true"}, {});
        return probe.status == 0 ? std::string() : "strace cannot trace here: " + probe.err;
    }();
    return why;
}

// One system call of a run made to fail: strace counts only the calls on
// one path, and fails the nth (N+: the nth and all later ones).
struct InjectedFault {
    const char *name;
    // The path: the registry file, its folder ("."), or a symbolic link to
    // the file ("link.reg") that the run is given instead, which strace
    // counts with the file.
    const char *on;
    const char *inject;   // SYSCALL:error=ERRNO:when=N
    int status;
    const char *message;  // all of stderr, {file} and {folder} standing for their paths
    bool saved;
    bool callLogLost = false;  // the call log on a full device as well
};

void PrintTo(const InjectedFault &c, std::ostream *out)
{
    *out << c.name;
}

const char kLoadFails[] = "pellikor: {file}: cannot read: Input/output error\n";
const char kSaveFails[] = "pellikor: {file}: not saved: cannot read: Input/output error; {file} is unchanged\n";

// The calls on the file, in a run that saves: newfstatat 1-4 open and lock
// it, 5-6 follow its load, 7-8 open the save, 9-10 check its names and
// attributes, 11-12 precede the comparison before the rename; pread64 1
// loads it, 2 finds its end, 3 begins the comparison. On the folder:
// newfstatat 1 lists it for leftovers, 2 checks that the new temporary file
// is still named. On the link: newfstatat 1 finds that it is one.
const InjectedFault kInjectedFaults[] = {
    {"StatusAfterTheLock", "registry.reg", "newfstatat:error=EIO:when=4", 2, kLoadFails, false},
    {"EndOfFileReadOfTheLoad", "registry.reg", "pread64:error=EIO:when=2", 2, kLoadFails, false},
    {"StatusAfterTheLoad", "registry.reg", "newfstatat:error=EIO:when=6", 2, kLoadFails, false},
    {"StatusAtTheStartOfTheSave", "registry.reg", "newfstatat:error=EIO:when=8", 3, kSaveFails, false},
    {"StatusBeforeTheRename", "registry.reg", "newfstatat:error=EIO:when=12+", 3, kSaveFails, false},
    {"ReadOfTheComparisonBeforeTheRename", "registry.reg", "pread64:error=EIO:when=3", 3, kSaveFails, false},
    {"FollowingTheLink", "link.reg", "newfstatat:error=EIO:when=1", 2,
     "pellikor: {file}: cannot open: Input/output error\n", false},
    {"FolderCannotBeOpened", ".", "openat:error=EIO", 3,
     "pellikor: {file}: not saved: cannot open the folder {folder}: Input/output error; {file} is unchanged\n", false},
    {"FlushOfTheFolderFails", ".", "fsync:error=EIO", 3,
     "pellikor: {file}: cannot flush the folder {folder}: Input/output error; the new file is in place but may not "
     "survive a crash\n",
     true},
    // The folder's line first, then the output lost; the status is the save's.
    {"FlushOfTheFolderFailsAndOutputIsLost", ".", "fsync:error=EIO", 3,
     "pellikor: {file}: cannot flush the folder {folder}: Input/output error; the new file is in place but may not "
     "survive a crash\npellikor: output lost: cannot write the call log (PELLIKOR_CALL_LOG): No space left on device; "
     "{file} was saved\n",
     true, true},
    // A file system that cannot flush folders at all.
    {"FlushOfTheFolderUnsupported", ".", "fsync:error=EINVAL", 0, "", true},
    // The temporary file that cannot be told to be the run's own is made
    // anew, and the first is removed at once.
    {"CheckOfTheTemporaryFileFails", ".", "newfstatat:error=EIO:when=2", 0, "", true},
};

std::string Filled(std::string text, const std::string &file, const std::string &folder)
{
    for (const auto &[mark, path] : {std::pair<std::string, std::string>{"{file}", file}, {"{folder}", folder}})
        for (std::size_t at; (at = text.find(mark)) != std::string::npos;)
            text.replace(at, mark.size(), path);
    return text;
}

class SystemCallFails : public testing::TestWithParam<InjectedFault> {};

TEST_P(SystemCallFails, IsNamedAndLeavesTheFileWholeAndNothingBeside)
{
    if (!WhyNoStrace().empty())
        GTEST_SKIP() << WhyNoStrace();
    const InjectedFault &fault = GetParam();
    TempDir dir, log;
    const std::string registry = dir / "registry.reg";
    WriteFile(registry, kOff);
    const bool linked = std::string(fault.on) == "link.reg";
    if (linked)
        std::filesystem::create_symlink("registry.reg", dir / "link.reg");
    const std::string given = linked ? dir / "link.reg" : registry;
    // LeakSanitizer cannot run under a tracer.
    HostOptions options{{{"ASAN_OPTIONS", "detect_leaks=0"}, {"PELLIKOR_CALL_LOG", fault.callLogLost ? "/dev/full" : ""}},
                        {"/usr/bin/strace", "-qq", "-o", log / "trace", "-P",
                         std::string(fault.on) == "." ? dir.path() : dir / fault.on, "-e",
                         std::string("inject=") + fault.inject}};
    // Allocations that leave errno set, as they may: each reason must be
    // read before its message is built. Once the file is replaced, none is
    // left: what follows must need none. A sanitizer keeps its own allocator.
    if (!Sanitized())
        options.prefix.insert(options.prefix.end(), {"/usr/bin/env", std::string("LD_PRELOAD=") + PELLIKOR_FAILING_MALLOC,
                                                     "PELLIKOR_TEST_ALLOCATIONS_SET_ERRNO=1",
                                                     "PELLIKOR_TEST_NO_MEMORY_AFTER_RENAME=1"});

    ProcessResult result = RunHost(given, "Pellikor ON", options);
    if (linked)  // strace says that it watches the file too
        result.err.erase(0, result.err.find('\n') + 1);
    const std::string trace = "the calls on the path:\n" + ReadFile(log / "trace");
    EXPECT_EQ(result.status, fault.status) << trace;
    EXPECT_EQ(result.err, Filled(fault.message, given, dir.path())) << trace;
    EXPECT_EQ(ReadFile(registry), fault.saved ? kOn : kOff);
    std::vector<std::string> files = {"registry.reg"};
    if (linked)
        files.insert(files.begin(), "link.reg");
    EXPECT_EQ(dir.files(), files) << "no temporary file is left";
    if (linked) {
        EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.reg")) << "the link stays a link";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SystemCallFails, testing::ValuesIn(kInjectedFaults),
                         [](const testing::TestParamInfo<InjectedFault> &info) { return info.param.name; });

}  // namespace
}  // namespace test
