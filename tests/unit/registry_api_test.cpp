// The Windows registry calls of the host build, as the program relies on them.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "console_ui.h"
#include "platform.h"
#include "process.h"
#include "reg_text.h"

// While set, every allocation through new fails, as when memory runs out.
// A sanitizer's allocator takes every form of new and delete, and cannot
// be replaced by these.
namespace {
// Only the out-of-memory test sets this, and only around the single call it tests, because gtest's
// own checks allocate too.
bool g_noMemory = false;
}  // namespace

#ifndef PELLIKOR_SANITIZED
void *operator new(std::size_t size)
{
    // A zero-byte request asks malloc for one byte, since malloc(0) may return null and would then
    // be taken as running out.
    void *memory = g_noMemory ? nullptr : std::malloc(size ? size : 1);
    if (!memory)
        throw std::bad_alloc();
    return memory;
}

// The registry's memory comes aligned as asked.
void *operator new(std::size_t size, std::align_val_t alignment)
{
    const auto align = static_cast<std::size_t>(alignment);
    // aligned_alloc takes a whole number of alignments.
    void *memory = g_noMemory ? nullptr : std::aligned_alloc(align, (size + align) / align * align);
    if (!memory)
        throw std::bad_alloc();
    return memory;
}

void operator delete(void *memory, std::align_val_t) noexcept
{
    std::free(memory);
}

void operator delete(void *memory, std::size_t, std::align_val_t) noexcept
{
    std::free(memory);
}

// Every form of new here takes memory from malloc or aligned_alloc, so free releases it in every
// form of delete.
void operator delete(void *memory) noexcept
{
    std::free(memory);
}

void operator delete(void *memory, std::size_t) noexcept
{
    std::free(memory);
}
#endif

namespace {

// text_ is declared before platform_, and platform_ before active_, so the registry outlives the
// platform built on it, and active_ is destroyed first.
class RegistryApi : public testing::Test {
protected:
    // Prepends the REGEDIT4 header, so tests pass only the sections, and denied names full paths
    // below HKEY_LOCAL_MACHINE whose opening fails with access denied.
    void load(const std::string &sections, std::set<std::string> denied = {}, std::FILE *callLog = nullptr)
    {
        text_ = test::ReadRegText("REGEDIT4\n" + sections);
        platform_ = std::make_unique<host::Platform>(text_.registry(), ui_, denied, callLog);
        active_ = std::make_unique<host::ActivePlatform>(*platform_);
    }

    // The key is returned whatever the status; tests that expect a failure ignore it.
    HKEY open(const char *path, LONG expected = ERROR_SUCCESS)
    {
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_ALL_ACCESS, &key), expected) << path;
        return key;
    }

    // Asks for indices from 0 until the call fails. The 299-byte size leaves one byte of the
    // 300-byte buffer for the terminator.
    std::vector<std::string> subkeys(HKEY key)
    {
        std::vector<std::string> names;
        char name[300];
        DWORD size = 299;
        FILETIME time;
        for (DWORD i = 0; RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, &time) == 0; ++i) {
            // The size written back counts the name's characters without its terminator.
            EXPECT_EQ(size, std::string(name).size());
            names.push_back(name);
            // The call overwrites size with the name's length, so it is reset before the next
            // index.
            size = 299;
        }
        return names;
    }

    std::vector<std::string> values(HKEY key)
    {
        std::vector<std::string> names;
        char name[300];
        DWORD size = 299, type;
        for (DWORD i = 0; RegEnumValueA(key, i, name, &size, nullptr, &type, nullptr, nullptr) == 0; ++i) {
            names.push_back(name);
            size = 299;
        }
        return names;
    }

    test::RegText text_;
    // The console output goes to a temporary file, so nothing reaches the test's own screen; ui_
    // is declared after it and so gets an open file.
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> screen_{std::tmpfile(), &std::fclose};
    host::ConsoleUi ui_{screen_.get(), false};
    std::unique_ptr<host::Platform> platform_;
    std::unique_ptr<host::ActivePlatform> active_;
};

// Each open handle here stays counted by openKeys until it is closed, which the final check relies
// on.
TEST_F(RegistryApi, OpensFullPathsWithAsciiCaseIgnored)
{
    load("[HKEY_LOCAL_MACHINE\\Enum\\SCSI\\Dev\\\xc9t\xe9]\n", {"Enum\\SCSI\\Dev\\\xc9t\xe9"});
    HKEY scsi = open("enum\\scsi");
    open("ENUM\\SCSI\\DEV");
    open("Enum\\SCSI\\Missing", ERROR_FILE_NOT_FOUND);
    open("Enum\\SCSI\\Dev\\\xe9t\xe9", ERROR_FILE_NOT_FOUND);  // bytes from 0x80 up are not folded
    // The denied path still matches when only the ASCII case differs.
    open("Enum\\SCSI\\dev\\\xc9t\xe9", ERROR_ACCESS_DENIED);

    HKEY dev = nullptr;
    EXPECT_EQ(RegOpenKeyExA(scsi, "DEV", 0, KEY_ALL_ACCESS, &dev), ERROR_SUCCESS);
    // The handle's value is kept, to show that a closed handle is refused both by close and as a
    // parent.
    HKEY closed = dev;
    EXPECT_EQ(RegCloseKey(dev), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(closed), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegOpenKeyExA(closed, "x", 0, KEY_ALL_ACCESS, &dev), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(scsi), ERROR_SUCCESS);
    EXPECT_EQ(platform_->openKeys(), 1u);  // the ENUM\SCSI\DEV above
}

TEST_F(RegistryApi, EnumeratesByNameWithLettersFoldedToLowerCase)
{
    load("[HKEY_LOCAL_MACHINE\\K\\b]\n[HKEY_LOCAL_MACHINE\\K\\Z]\n[HKEY_LOCAL_MACHINE\\K\\\xe9]\n"
         "[HKEY_LOCAL_MACHINE\\K\\_x]\n[HKEY_LOCAL_MACHINE\\K\\A]\n[HKEY_LOCAL_MACHINE\\K\\[y]\n"
         "[HKEY_LOCAL_MACHINE\\K\\a1]\n"
         "[HKEY_LOCAL_MACHINE\\K]\n\"b\"=hex:\n\"Z\"=hex:\n\"_x\"=hex:\n\"A\"=hex:\n\"1\"=hex:\n");
    HKEY key = open("K");
    // Folded to lower case, '[' (0x5B) and '_' (0x5F) sort before the letters (0x61 up), and 'Z'
    // sorts as 'z' after "b". Folded to upper case, '_' would come after 'Z' instead. The byte
    // 0xE9 is compared unsigned and comes last.
    EXPECT_EQ(subkeys(key), (std::vector<std::string>{"[y", "_x", "A", "a1", "b", "Z", "\xe9"}));
    EXPECT_EQ(values(key), (std::vector<std::string>{"1", "_x", "A", "b", "Z"}));

    char name[300];
    DWORD size = 299;
    // Index 7 is one past the last of the seven subkeys; for values, 5 is one past the last.
    EXPECT_EQ(RegEnumKeyExA(key, 7, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(RegEnumValueA(key, 5, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(RegEnumKeyExA(key, 2, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(name, "A") << "any index may be asked, in any order";
}

TEST_F(RegistryApi, NameThatDoesNotFitWithItsTerminatorIsMoreData)
{
    // With the 299-byte buffer, 298 characters fit with their terminator; 299 characters need 300.
    const std::string fits(298, 'a'), tooLong(299, 'b');
    load("[HKEY_LOCAL_MACHINE\\K\\" + fits + "]\n[HKEY_LOCAL_MACHINE\\K\\" + tooLong + "]\n" +
         "[HKEY_LOCAL_MACHINE\\K]\n\"" + fits + "\"=hex:\n\"" + tooLong + "\"=hex:\n");
    HKEY key = open("K");
    char name[300];
    FILETIME time;
    for (DWORD index : {0u, 1u}) {
        // type starts at 99, so a 3 afterwards shows that the call wrote the type of a hex: value.
        DWORD size = 299, type = 99;
        LONG expected = index == 0 ? ERROR_SUCCESS : ERROR_MORE_DATA;
        EXPECT_EQ(RegEnumKeyExA(key, index, name, &size, nullptr, nullptr, nullptr, &time), expected);
        size = 299;
        EXPECT_EQ(RegEnumValueA(key, index, name, &size, nullptr, &type, nullptr, nullptr), expected);
        if (index == 0) {
            EXPECT_EQ(size, 298u);
            EXPECT_EQ(name, fits);
            EXPECT_EQ(type, 3u);
        }
    }
}

TEST_F(RegistryApi, CallLogNamesOnlyWhatTheCallReturned)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> log{std::tmpfile(), &std::fclose};
    // "Short" holds two bytes but is read into a one-byte buffer; the 299-character name cannot
    // fit with its terminator.
    load("[HKEY_LOCAL_MACHINE\\K]\n\"Short\"=hex:01,02\n\"" + std::string(299, 'z') + "\"=hex:\n", {}, log.get());
    HKEY key = open("K");
    char name[300];
    BYTE data[1];
    DWORD size = 299, dataSize = 1;
    EXPECT_EQ(RegEnumValueA(key, 0, name, &size, nullptr, nullptr, data, &dataSize), ERROR_MORE_DATA);
    size = 299;
    EXPECT_EQ(RegEnumValueA(key, 1, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);

    std::string logged(4096, '\0');
    std::rewind(log.get());
    logged.resize(std::fread(logged.data(), 1, logged.size(), log.get()));
    // The first logged line is the open of K; only the two enumerations after it are compared.
    const std::string opened = logged.substr(0, logged.find('\n') + 1);
    // 234 is ERROR_MORE_DATA; the second line logs an empty name because that name was not
    // returned.
    EXPECT_EQ(logged.substr(opened.size()),
              "RegEnumValueA(0x100,0,299) = 234 \"Short\" type 3\n"  // the name fitted, the data did not
              "RegEnumValueA(0x100,1,299) = 234 \"\" type 3\n");
}

TEST_F(RegistryApi, SetStoresTypeAndExactBytesAndKeepsAStoredName)
{
    load("[HKEY_LOCAL_MACHINE\\K]\n\"dmacurrentlyused\"=dword:00000001\n\"Z\"=hex:\n");
    HKEY key = open("K");
    const BYTE one = 1;
    EXPECT_EQ(RegSetValueExA(key, "DMACurrentlyUsed", 0, REG_DWORD, &one, 1), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(key, "New", 0, 0x1234, &one, 1), ERROR_SUCCESS);
    // A nonzero reserved argument is refused and stores nothing, so "Bad" is missing from the list
    // below.
    EXPECT_EQ(RegSetValueExA(key, "Bad", 1, REG_BINARY, &one, 1), ERROR_INVALID_PARAMETER);
    // The existing value keeps its stored lower-case name, though it was set as
    // "DMACurrentlyUsed".
    EXPECT_EQ(values(key), (std::vector<std::string>{"dmacurrentlyused", "New", "Z"}));

    // Reads the registry model directly, past the handle API, to see the stored type and bytes.
    const host::Key &k = *text_.registry().findRoot("HKEY_LOCAL_MACHINE")->findSubkey("K");
    EXPECT_EQ(k.findValue("DMACURRENTLYUSED")->type, REG_DWORD);
    EXPECT_EQ(k.findValue("DMACURRENTLYUSED")->data, host::Bytes{1});
    EXPECT_EQ(k.findValue("new")->type, 0x1234u);
    EXPECT_TRUE(platform_->changed());
}

// A call that runs out of memory returns the error and marks the run failed,
// as the program cannot catch what a Windows call throws. Calls that take
// no memory go on as ever, though the call log they write to is full.
TEST(RegistryCall, OutOfMemoryIsAnErrorThatMarksTheRun)
{
    if (test::Sanitized())
        GTEST_SKIP() << "a sanitizer's allocator cannot be made to run out here";
    test::RegText text = test::ReadRegText("REGEDIT4\n[HKEY_LOCAL_MACHINE\\K]\n\"V\"=hex:00\n[HKEY_LOCAL_MACHINE\\K\\S]\n");
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> screen{std::tmpfile(), &std::fclose};
    // Every write to /dev/full fails, so each logged call loses its output.
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> fullLog{std::fopen("/dev/full", "w"), &std::fclose};
    ASSERT_TRUE(screen && fullLog);
    host::ConsoleUi ui{screen.get(), false};
    char name[300];
    DWORD size = 299;
    const BYTE one = 1;
    const struct {
        const char *name;
        std::function<LONG(HKEY)> call;  // on the key K, open
        LONG status;
    } calls[] = {
        {"RegOpenKeyExA", [](HKEY k) { HKEY s; return RegOpenKeyExA(k, "S", 0, KEY_ALL_ACCESS, &s); },
         ERROR_NOT_ENOUGH_MEMORY},
        // The key's values are listed here first.
        {"RegEnumValueA",
         [&](HKEY k) { return RegEnumValueA(k, 0, name, &(size = 299), nullptr, nullptr, nullptr, nullptr); },
         ERROR_NOT_ENOUGH_MEMORY},
        {"RegSetValueExA", [&](HKEY k) { return RegSetValueExA(k, "V", 0, REG_BINARY, &one, 1); },
         ERROR_NOT_ENOUGH_MEMORY},
        {"RegEnumKeyExA",
         [&](HKEY k) { return RegEnumKeyExA(k, 0, name, &(size = 299), nullptr, nullptr, nullptr, nullptr); },
         ERROR_SUCCESS},
        {"RegCloseKey", [](HKEY k) { return RegCloseKey(k); }, ERROR_SUCCESS},
    };
    // Each call gets a fresh platform, so the failure, lost-output and changed flags of one call
    // cannot carry into the next.
    for (const auto &c : calls) {
        host::Platform platform(text.registry(), ui, {}, fullLog.get());
        host::ActivePlatform active(platform);
        HKEY key;
        // The key is opened before memory is cut off, so only the call under test runs out.
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "K", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
        LONG status = ERROR_SUCCESS;
        g_noMemory = true;
        try {
            status = c.call(key);
        } catch (const std::bad_alloc &) {
            // -1 is no registry status; it marks that the call threw instead of returning.
            status = -1;
        }
        // Cleared before the checks below, which allocate.
        g_noMemory = false;
        EXPECT_EQ(status, c.status) << c.name << (status == -1 ? " threw" : "");
        EXPECT_EQ(platform.failure(), c.status == ERROR_NOT_ENOUGH_MEMORY ? host::CallFailure::kOutOfMemory
                                                                          : host::CallFailure::kNone)
            << c.name;
        EXPECT_TRUE(platform.lostOutput()) << c.name << ": the full call log is not noted";
        // A call that fails for lack of memory leaves the registry unchanged, just like the calls
        // that succeed.
        EXPECT_FALSE(platform.changed()) << c.name;
    }
}

TEST_F(RegistryApi, StrnicmpFoldsAsciiLettersOnly)
{
    EXPECT_EQ(_strnicmp("nec_____cd-rom_drive:28d_", "NEC_____CD-ROM_DRIVE:28D", 24), 0);
    EXPECT_NE(_strnicmp("\xe9", "\xc9", 1), 0);
    // With a count of 4, the fourth bytes compared are the terminator and '_', so the shorter
    // string differs.
    EXPECT_NE(_strnicmp("NEC", "NEC_", 4), 0) << "a shorter name never matches";
    EXPECT_EQ(_strnicmp("anything", "", 0), 0);
    // Folded to lower case, '_' (0x5F) sorts below 'a' (0x61); folded to upper case it would sort
    // above 'A' (0x41).
    EXPECT_LT(_strnicmp("_", "a", 1), 0);
}

// A key the file names only within a longer path has no lines to hold a
// value: one set there is refused, not lost when the file is written.
TEST_F(RegistryApi, KeyNamedOnlyInALongerPathTakesNoValue)
{
    // A appears only as part of the path A\B; the value V belongs to B.
    load("[HKEY_LOCAL_MACHINE\\A\\B]\n\"V\"=hex:00\n");
    HKEY a = open("A");
    const BYTE one = 1;
    EXPECT_EQ(RegSetValueExA(a, "V", 0, REG_BINARY, &one, 1), ERROR_ACCESS_DENIED);
    EXPECT_EQ(values(a), std::vector<std::string>{});
    EXPECT_FALSE(platform_->changed());
    // The written file is byte for byte the text that was read.
    EXPECT_EQ(text_.written(), "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A\\B]\n\"V\"=hex:00\n");
}

}  // namespace
