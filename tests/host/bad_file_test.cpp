// Registry files the host program cannot use, as only a whole run shows
// them: each ends the run with status 2 and one message naming the file
// (and the line) before any box, and leaves the file byte for byte as it
// was. A file whose fault shows early is refused early, in little memory,
// and none makes the run wait.
// What each fault of the text itself is called is in reg_file_test.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "drive.h"
#include "process.h"
#include "registry_dump.h"

namespace test {
namespace {

namespace fs = std::filesystem;

struct BadFile {
    const char *name;
    // Makes the registry at path, in dir; the run is made as nobody when asked.
    std::function<void(const std::string &dir, const std::string &path)> make;
    std::string message;  // what stderr says after "pellikor: PATH"
    long mostKb = 0;      // the most memory the run may take, where it matters: a piece or two of the file
    bool asNobody = false;
    // Refused for the memory it would take: the run may take 4 times the
    // file's size plus 64 MiB, and would take more.
    bool atTheBound = false;
};

// Run as a user who may read the file but not write it: as nobody where
// the tests run as root, who may write anything, else as the user.
bool ReadOnlyUserIsNobody()
{
    return geteuid() == 0;
}

// A FIFO that the run may only read: opened for reading alone, it would
// wait for a writer that never comes.
void ReadOnlyFifo(const std::string &dir, const std::string &path)
{
    fs::permissions(dir, fs::perms(0755));
    ASSERT_EQ(mkfifo(path.c_str(), 0444), 0) << std::strerror(errno);
}

void PrintTo(const BadFile &c, std::ostream *out)
{
    *out << c.name;
}

// A file of size bytes that starts with text, the rest a hole that reads as NUL bytes.
void Sparse(const std::string &path, const std::string &text, off_t size)
{
    WriteFile(path, text);
    ASSERT_EQ(truncate(path.c_str(), size), 0);
}

const BadFile kBadFiles[] = {
    {"NotRegedit4",
     [](const std::string &, const std::string &path) { WriteFile(path, kInstanceLine + "\"DMACurrentlyUsed\"=hex:00\r\n"); },
     ":1: expected the header line REGEDIT4, found \"[HKEY_LOCAL_MACHINE\\Enum\\SCSI\\NEC_____CD...\""},
    {"LargerThan1GiB", [](const std::string &, const std::string &path) { Sparse(path, "REGEDIT4\r\n", 3LL << 30); },
     ": the file is 3221225472 bytes; a registry file may have 1073741824 (1 GiB) at most", 8 << 10},
    {"NulBytesAfterTheHeader",
     [](const std::string &, const std::string &path) { Sparse(path, "REGEDIT4\r\n", 512LL << 20); },
     ":2: NUL byte in the line", 8 << 10},
    {"LineWithoutEnd",
     [](const std::string &, const std::string &path) {
         WriteFile(path, "REGEDIT4\r\n" + kInstanceLine + std::string(16 << 20, 'x') + "\r\n");
     },
     ":3: line longer than 1 MiB", 8 << 10},
    // Eight paths of half a million levels each: millions of keys from 8 MB,
    // of which the first three lines take all the run may.
    {"KeysFarBeyondItsSize",
     [](const std::string &, const std::string &path) {
         std::string text = "REGEDIT4\r\n";
         for (char first = 'a'; first < 'i'; ++first) {
             text += "[HKEY_LOCAL_MACHINE\\";
             text += first;
             for (int level = 1; level < 500000; ++level)
                 text += "\\k";
             text += "]\r\n";
         }
         WriteFile(path, text);
     },
     ":3: too many keys and values for a file of this size: by this line the run would take more than 4 times its "
     "size plus 64 MiB of memory",
     0, false, true},  // building all its keys would take over 500 MB
    {"SymbolicLinkLoop",
     [](const std::string &dir, const std::string &path) {
         fs::create_symlink(dir + "/other.reg", path);
         fs::create_symlink(path, dir + "/other.reg");
     },
     ": cannot open: Too many levels of symbolic links"},
    {"Folder", [](const std::string &, const std::string &path) { fs::create_directory(path); },
     ": cannot open: Is a directory"},
    // Root reads any file: nobody may not.
    {"WithoutReadPermission",
     [](const std::string &dir, const std::string &path) {
         fs::permissions(dir, fs::perms(0755));
         WriteFile(path, "REGEDIT4\r\n");
         chmod(path.c_str(), 0);
     },
     ": cannot open: Permission denied", 0, true},
    {"FifoTheRunMayOnlyRead", ReadOnlyFifo, ": not a regular file", 0, ReadOnlyUserIsNobody()},
    {"LinkToAFifoTheRunMayOnlyRead",
     [](const std::string &dir, const std::string &path) {
         ReadOnlyFifo(dir, dir + "/fifo");
         fs::create_symlink("fifo", path);
     },
     ": not a regular file", 0, ReadOnlyUserIsNobody()},
};

class BadRegistryFile : public testing::TestWithParam<BadFile> {};

TEST_P(BadRegistryFile, StopsWithStatus2BeforeAnyBoxAndLeavesTheFile)
{
    const BadFile &bad = GetParam();
    if (bad.asNobody && geteuid() != 0)
        GTEST_SKIP() << "running as another user needs root";
    TempDir dir;
    const std::string registry = dir / "registry.reg";
    bad.make(dir.path(), registry);
    struct stat before {};
    const bool regular = stat(registry.c_str(), &before) == 0 && S_ISREG(before.st_mode) && before.st_size < (64 << 20);
    const std::string text = regular && !bad.asNobody ? ReadFile(registry) : "";
    const long boundKb = static_cast<long>((4 * before.st_size >> 10) + (64 << 10));

    // A run that waits is killed, not waited for.
    HostOptions options{{{"PELLIKOR_EVENTS", dir / "events"}}, {"/usr/bin/timeout", "-s", "KILL", "5"},
                        bad.asNobody, bad.mostKb > 0 || bad.atTheBound};
    ProcessResult result = RunHost(registry, "Pellikor ON /V", options);
    ASSERT_NE(result.status, 128 + SIGKILL) << "the run still waited after 5 s, and was killed";
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "pellikor: " + registry + bad.message + "\n");
    EXPECT_EQ(result.out, "") << "no box before the registry is read";
    EXPECT_FALSE(fs::exists(dir / "events"));
    if (bad.mostKb > 0 && !Sanitized()) {
        EXPECT_LE(result.peakKb, bad.mostKb) << "the run held more memory than it needed to find the fault";
    }
    if (bad.atTheBound && !Sanitized()) {
        EXPECT_LE(result.peakKb, boundKb) << "the run took more than 4 times the file's size plus 64 MiB";
        // A refusal is true: allowed half as much again, the run takes more.
        options.env["PELLIKOR_TEST_MEMORY_ALLOWANCE"] = "1.5";
        EXPECT_GE(RunHost(registry, "Pellikor ON /V", options).peakKb, boundKb / 100 * 105)
            << "refused, though the run would not have passed the bound";
    }
    struct stat after {};
    if (stat(registry.c_str(), &after) == 0) {
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        if (!text.empty()) {
            EXPECT_TRUE(ReadFile(registry) == text) << "the file changed";
        }
    }
    if (bad.asNobody)
        chmod(registry.c_str(), 0644);
}

INSTANTIATE_TEST_SUITE_P(Table, BadRegistryFile, testing::ValuesIn(kBadFiles),
                         [](const testing::TestParamInfo<BadFile> &info) { return info.param.name; });

}  // namespace
}  // namespace test
