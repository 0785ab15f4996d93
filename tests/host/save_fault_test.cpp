// Saves that fail for real: no room on the device, a folder the run may not
// write, a file-size limit, and a file another program replaced, rewrote or
// cut short while the run held it. Each ends with status 3, a message that says what failed, the
// old file whole and no temporary file left behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "process.h"
#include "registry_dump.h"
#include "terminal.h"

namespace test {
namespace {

const char kNobody[] = "65534";

// scsi.reg padded with a comment, so that its copy needs room of its own.
std::string Padded(std::size_t bytes)
{
    return ReadFile(Fixture("scsi.reg")) + "; " + std::string(bytes, '-') + "\r\n";
}

std::map<std::string, std::string> Environment(const std::string &registry)
{
    return {{"PELLIKOR_REGISTRY", registry}, {"PELLIKOR_COMMAND_LINE", "Pellikor ON"}};
}

void ExpectNotSaved(const ProcessResult &result, const std::string &registry, const std::string &failure)
{
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.err.rfind("pellikor: " + registry + ": not saved: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(failure), std::string::npos) << result.err;
}

TEST(SaveFault, NoRoomOnTheDevice)
{
    TempDir dir;
    if (mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    struct Unmount {
        const std::string &path;
        ~Unmount() { umount(path.c_str()); }
    } unmount{dir.path()};
    const std::string registry = dir / "registry.reg";
    const std::string text = Padded(40000);  // room for it, not for a second copy
    WriteFile(registry, text);

    ProcessResult result = RunProcess({PELLIKOR_HOST_PROGRAM}, Environment(registry));
    ExpectNotSaved(result, registry, "No space left on device; " + registry + " is unchanged\n");
    EXPECT_TRUE(ReadFile(registry) == text);
    EXPECT_EQ(dir.files(), std::vector<std::string>{"registry.reg"});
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

    ProcessResult result = RunProcess(
        {"/usr/bin/setpriv", "--reuid", kNobody, "--regid", kNobody, "--clear-groups", PELLIKOR_HOST_PROGRAM},
        Environment(registry));
    ExpectNotSaved(result, registry,
                   "cannot create a temporary file in " + dir.path() + ": Permission denied; " + registry +
                       " is unchanged\n");
    EXPECT_TRUE(ReadFile(registry) == text);
    EXPECT_EQ(dir.files(), std::vector<std::string>{"registry.reg"});
}

TEST(SaveFault, FileSizeLimit)
{
    // Even root cannot write past the limit; the message is smaller than it.
    TempDir dir;
    const std::string registry = dir / "registry.reg";
    const std::string text = Padded(4000);
    WriteFile(registry, text);
    ProcessResult result = RunProcess(
        {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 2; exec \"$0\"", PELLIKOR_HOST_PROGRAM}, Environment(registry));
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
};

void PrintTo(const ForeignChange &c, std::ostream *out)
{
    *out << c.name;
}

const ForeignChange kForeignChanges[] = {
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
    // Large enough that its text spans many pages.
    WriteFile(registry, Padded(1 << 20));
    TerminalRun run({PELLIKOR_HOST_PROGRAM}, {{"PELLIKOR_REGISTRY", registry},
                                              {"PELLIKOR_COMMAND_LINE", "Pellikor ON /V"}});
    ASSERT_TRUE(run.waitFor("press Enter")) << run.finish().err;

    const std::string theirs = ReadFile(Fixture("scsi.reg")) + "; written by another program\r\n";
    GetParam().change(registry, theirs);
    const std::string left = ReadFile(registry);

    ProcessResult result = run.finish();
    ExpectNotSaved(result, registry,
                   "another program changed or replaced the file while it was in use; its version is kept\n");
    EXPECT_TRUE(ReadFile(registry) == left) << "the other program's file is kept";
    EXPECT_EQ(dir.files(), std::vector<std::string>{"registry.reg"}) << "no temporary file is left";
}

INSTANTIATE_TEST_SUITE_P(Table, ChangedWhileHeld, testing::ValuesIn(kForeignChanges),
                         [](const testing::TestParamInfo<ForeignChange> &info) { return info.param.name; });

}  // namespace
}  // namespace test
