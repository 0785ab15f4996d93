// What users keep on and beside the registry file survives a save: symbolic
// links that lead to it, its owner, group, mode, access control list and
// extended attributes, and the files next to it. Where the run cannot keep
// them, or may not write the file at all, it refuses with status 3 and a
// message saying why, and leaves the file as it was.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "drive.h"
#include "process.h"
#include "registry_dump.h"

namespace test {
namespace {

namespace fs = std::filesystem;

const std::string kOff = "REGEDIT4\r\n\r\n" + kInstanceLine + "\"DMACurrentlyUsed\"=hex:00\r\n";
const std::string kOn = "REGEDIT4\r\n\r\n" + kInstanceLine + "\"DMACurrentlyUsed\"=hex:01\r\n";

// The output of a shell command, or the reason it failed.
bool Shell(const std::string &command, std::string &output)
{
    ProcessResult result = RunProcess({"/bin/sh", "-c", command}, {});
    output = result.status == 0 ? result.out : result.err;
    return result.status == 0;
}

std::string Quoted(const std::string &path)
{
    return "'" + path + "'";
}

// ---------------------------------------------------------------- links

struct Links {
    const char *name;
    const char *registry;                                      // the path the run is given
    std::vector<std::pair<const char *, const char *>> links;  // link, what it holds
    const char *target;                                        // the file at the end
};

void PrintTo(const Links &c, std::ostream *out)
{
    *out << c.name;
}

const Links kLinks[] = {
    {"Relative", "registry.reg", {{"registry.reg", "real.reg"}}, "real.reg"},
    {"IntoAnotherFolder", "here/registry.reg", {{"here/registry.reg", "../there/real.reg"}}, "there/real.reg"},
    {"Chain",
     "registry.reg",
     {{"registry.reg", "middle.reg"}, {"middle.reg", "there/last.reg"}, {"there/last.reg", "../real.reg"}},
     "real.reg"},
    {"Absolute", "registry.reg", {{"registry.reg", "@/there/real.reg"}}, "there/real.reg"},
};

class LinkedRegistry : public testing::TestWithParam<Links> {};

TEST_P(LinkedRegistry, IsSavedIntoTheFileAtTheEndAndTheLinksStay)
{
    TempDir dir;
    fs::create_directory(dir / "here");
    fs::create_directory(dir / "there");
    for (const auto &[link, to] : GetParam().links) {
        std::string held = to;
        if (held.front() == '@')  // the test folder, which only the run knows
            held = dir.path() + held.substr(1);
        fs::create_symlink(held, dir / link);
    }
    WriteFile(dir / GetParam().target, kOff);

    ProcessResult result = RunHost(dir / GetParam().registry, "Pellikor ON");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(ReadFile(dir / GetParam().target), kOn);
    for (const auto &[link, to] : GetParam().links)
        EXPECT_TRUE(fs::is_symlink(dir / link)) << link << " is no longer a link";
    for (const char *folder : {"", "here", "there"})
        for (const auto &entry : fs::directory_iterator(dir / folder))
            EXPECT_EQ(entry.path().filename().string().find(".pellikor-"), std::string::npos)
                << "temporary file left: " << entry.path();
}

INSTANTIATE_TEST_SUITE_P(Table, LinkedRegistry, testing::ValuesIn(kLinks),
                         [](const testing::TestParamInfo<Links> &info) { return info.param.name; });

// ---------------------------------------------------------------- attributes

// Owner, group, mode, access control list and extended attributes, as the
// system's own tools show them.
std::string Attributes(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return std::string("cannot stat: ") + std::strerror(errno);
    std::string acl, xattrs, flags;
    Shell("getfacl -cp " + Quoted(path), acl);
    Shell("getfattr -hd -m - " + Quoted(path) + " | tail -n +2", xattrs);
    Shell("lsattr " + Quoted(path) + " | cut -d' ' -f1", flags);
    return "owner " + std::to_string(st.st_uid) + ", group " + std::to_string(st.st_gid) + ", mode " +
           std::to_string(st.st_mode & 07777) + "\n" + acl + xattrs + "flags " + flags;
}

struct Kept {
    const char *name;
    const char *prepare;  // shell commands on $dir and $file
};

void PrintTo(const Kept &c, std::ostream *out)
{
    *out << c.name;
}

const Kept kKept[] = {
    {"OwnerGroupAndMode", "chown 65534:65534 \"$file\" && chmod 0604 \"$file\""},
    {"GroupInASetGroupIdFolder", "chgrp 100 \"$dir\" && chmod 2775 \"$dir\" && chgrp 65534 \"$file\""},
    {"AccessControlList", "setfacl -m u:65534:rw,g:100:r \"$file\""},
    {"NoAccessControlListInAFolderWithADefaultOne", "setfacl -d -m u:65534:rwx \"$dir\""},
    {"ExtendedAttributes",
     "setfattr -n user.note -v 'kept by the owner' \"$file\" && setfattr -n trusted.tag -v 0x00ff \"$file\""},
    {"FlagsAUserMaySet", "chattr +d +A +S \"$file\""},
    // The new file takes no flag from its folder that the old one lacked.
    {"NoFlagsInAFolderThatPassesThemOn", "chattr +S +d \"$dir\" && chattr -S -d \"$file\""},
};

class KeptOnSave : public testing::TestWithParam<Kept> {};

TEST_P(KeptOnSave, WhatUsersKeepOnTheFile)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "giving files to other users needs root";
    TempDir dir;
    fs::create_directory(dir / "folder");
    const std::string registry = dir / "folder/registry.reg";
    WriteFile(registry, kOff);
    std::string why;
    if (!Shell("dir=" + Quoted(dir / "folder") + " file=" + Quoted(registry) + "; " + GetParam().prepare, why))
        GTEST_SKIP() << "this file system or machine cannot do it: " << why;
    const std::string before = Attributes(registry);

    ProcessResult result = RunHost(registry, "Pellikor ON");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(ReadFile(registry), kOn) << "the file was saved";
    EXPECT_EQ(Attributes(registry), before);
}

INSTANTIATE_TEST_SUITE_P(Table, KeptOnSave, testing::ValuesIn(kKept),
                         [](const testing::TestParamInfo<Kept> &info) { return info.param.name; });

struct NotKept {
    const char *name;
    const char *owner;  // of the file, for chown
    const char *failure;
};

void PrintTo(const NotKept &c, std::ostream *out)
{
    *out << c.name;
}

// The run is made as nobody, who may write the file and its folder.
const NotKept kNotKept[] = {
    {"AnotherUsersFile", "0:65534", "cannot keep its owner, user root (0): Operation not permitted"},
    {"GroupTheUserIsNotIn", "65534:0", "cannot keep its group, group root (0): Operation not permitted"},
};

class NotKeptOnSave : public testing::TestWithParam<NotKept> {};

TEST_P(NotKeptOnSave, RefusesWithStatus3AndLeavesTheFile)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "making a file of another user needs root";
    TempDir dir;
    fs::permissions(dir.path(), fs::perms::all);
    const std::string registry = dir / "registry.reg";
    WriteFile(registry, kOff);
    std::string why;
    ASSERT_TRUE(Shell(std::string("chown ") + GetParam().owner + " " + Quoted(registry) + " && chmod 0666 " +
                          Quoted(registry),
                      why))
        << why;
    const std::string before = Attributes(registry);

    ProcessResult result = RunHost(registry, "Pellikor ON", {{}, {}, true});
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.err, "pellikor: " + registry + ": not saved: " + GetParam().failure + "; " + registry +
                              " is unchanged\n");
    EXPECT_EQ(ReadFile(registry), kOff);
    EXPECT_EQ(Attributes(registry), before);
    EXPECT_EQ(dir.files(), std::vector<std::string>{"registry.reg"});
}

INSTANTIATE_TEST_SUITE_P(Table, NotKeptOnSave, testing::ValuesIn(kNotKept),
                         [](const testing::TestParamInfo<NotKept> &info) { return info.param.name; });

// ---------------------------------------------------------------- files that cannot be written

struct Unwritable {
    const char *name;
    const char *prepare;  // shell commands on $dir and $file
    std::string text;
    int status;
    std::string message;  // after "pellikor: FILE", or empty
};

void PrintTo(const Unwritable &c, std::ostream *out)
{
    *out << c.name;
}

const char kHardLinked[] =
    ": not saved: the file has 2 names (hard links), and a save would leave the others with the old text; "
    "keep one name and make the others symbolic links to it (ln -sf)";

const Unwritable kUnwritable[] = {
    {"ImmutableNeedingASave", "chattr +i \"$file\"", kOff, 3, ": not saved: the file is immutable (chattr -i lifts that)"},
    {"AppendOnlyNeedingASave", "chattr +a \"$file\"", kOff, 3,
     ": not saved: the file is append-only (chattr -a lifts that)"},
    {"ImmutableAlreadySo", "chattr +i \"$file\"", kOn, 0, ""},
    {"AppendOnlyAlreadySo", "chattr +a \"$file\"", kOn, 0, ""},
    // Root may write any file, but a file marked read-only is not written for it either.
    {"ReadOnlyNeedingASave", "chmod 0444 \"$file\"", kOff, 3, ": not saved: the file is read-only"},
    {"ReadOnlyAlreadySo", "chmod 0444 \"$file\"", kOn, 0, ""},
    // A new file in its place would split the names: the others would keep the old text.
    {"HardLinkedNeedingASave", "ln \"$file\" \"$dir/other.reg\"", kOff, 3, kHardLinked},
    {"HardLinkedAlreadySo", "ln \"$file\" \"$dir/other.reg\"", kOn, 0, ""},
};

class UnwritableFile : public testing::TestWithParam<Unwritable> {};

TEST_P(UnwritableFile, IsReadAndOnlyANeededSaveFails)
{
    TempDir dir;
    const std::string registry = dir / "registry.reg";
    WriteFile(registry, GetParam().text);
    std::string why;
    if (!Shell("dir=" + Quoted(dir.path()) + " file=" + Quoted(registry) + "; " + GetParam().prepare, why))
        GTEST_SKIP() << GetParam().prepare << " does not work here (chattr needs root, and a file system that keeps "
                     << "the flag, such as ext4): " << why;
    const std::vector<std::string> files = dir.files();
    struct Unmark {
        std::string path;
        ~Unmark() { RunProcess({"/usr/bin/chattr", "-ia", path}, {}); }
    } unmark{registry};

    ProcessResult result = RunHost(registry, "Pellikor ON");
    EXPECT_EQ(result.status, GetParam().status);
    EXPECT_EQ(result.err, GetParam().message.empty()
                              ? ""
                              : "pellikor: " + registry + GetParam().message + "; " + registry + " is unchanged\n");
    EXPECT_EQ(ReadFile(registry), GetParam().text);
    EXPECT_EQ(dir.files(), files);
    if (fs::exists(dir / "other.reg")) {
        EXPECT_EQ(fs::hard_link_count(registry), 2u) << "the names are one file still";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, UnwritableFile, testing::ValuesIn(kUnwritable),
                         [](const testing::TestParamInfo<Unwritable> &info) { return info.param.name; });

// ---------------------------------------------------------------- names

class LongName : public testing::TestWithParam<std::size_t> {};

TEST_P(LongName, UpToTheSystemsLimitIsSaved)
{
    TempDir dir;
    const std::size_t length = GetParam();
    const std::string registry = dir / (std::string(length - 4, 'r') + ".reg");
    WriteFile(registry, kOff);
    ProcessResult result = RunHost(registry, "Pellikor ON");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(ReadFile(registry), kOn);
    EXPECT_EQ(dir.files().size(), 1u) << "no temporary file is left";
}

INSTANTIATE_TEST_SUITE_P(Table, LongName, testing::Values(238, 239, 249, 254, 255),
                         [](const testing::TestParamInfo<std::size_t> &info) {
                             return std::to_string(info.param) + "Bytes";
                         });

// Files beside the registry are left alone, but for what runs killed while
// saving left: temporary files of the run's own pattern that no live run
// holds. One that another run holds, a save of another file with a long
// name that shares the pattern, stays.
TEST(FilesBeside, AreLeftButForWhatKilledRunsLeft)
{
    TempDir dir;
    const std::string registry = dir / "registry.reg";
    const std::vector<std::string> theirs = {"registry.reg.backup",        "registry.reg.a1B2c3",
                                             "registry.reg~",              ".registry.reg.swp",
                                             ".registry.reg.pellikor",     ".registry.reg.pellikor-a1B2c",
                                             ".registry.reg.pellikor-a1B2c3d", ".registry.reg.pellikor-a1.2c3",
                                             ".registry.reg.pellikor-HeLd01"};
    for (const std::string &name : theirs)
        WriteFile(dir / name, "kept by the user: " + name);
    const int held = open((dir / ".registry.reg.pellikor-HeLd01").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    WriteFile(dir / ".registry.reg.pellikor-Left01", "what a killed run left");
    WriteFile(registry, kOff);
    for (const char *command : {"Pellikor ON", "Pellikor OFF", "Pellikor ON"}) {
        ProcessResult result = RunHost(registry, command);
        ASSERT_EQ(result.status, 0) << result.err;
    }
    close(held);
    std::vector<std::string> expected = theirs;
    expected.push_back("registry.reg");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir.files(), expected);
    for (const std::string &name : theirs)
        EXPECT_EQ(ReadFile(dir / name), "kept by the user: " + name);
}

}  // namespace
}  // namespace test
