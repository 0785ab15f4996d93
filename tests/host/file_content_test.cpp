// What a run does to the bytes of the registry file: a run that changes no
// byte leaves the file itself alone, and a run that changes a value rewrites
// only the lines that give it, however the file is laid out around them and
// however many times it gives the value.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "drive.h"
#include "process.h"
#include "registry_dump.h"

namespace test {
namespace {

const std::string &kInstance = kInstanceLine;

struct Untouched {
    const char *name;
    std::string text;
    const char *commandLine;
};

void PrintTo(const Untouched &c, std::ostream *out)
{
    *out << c.name;
}

const Untouched kUntouched[] = {
    {"NoDrive", ReadFile(Fixture("no-drive.reg")), "Pellikor ON"},
    {"AlreadyOn", "REGEDIT4\r\n\r\n" + kInstance + "\"DMACurrentlyUsed\"=hex:01\r\n", "Pellikor ON"},
    {"AlreadyOffKeepingItsType", "REGEDIT4\r\n\r\n" + kInstance + "\"DMACurrentlyUsed\"=hex(4):00\r\n",
     "Pellikor OFF"},
    {"AlreadyOnInEveryLineThatGivesIt",
     "REGEDIT4\r\n\r\n" + kInstance + "\"DMACurrentlyUsed\"=hex:01\r\n\r\n" + kInstance +
         "\"dmacurrentlyused\"=hex:01\r\n",
     "Pellikor ON"},
};

class NoByteChanged : public testing::TestWithParam<Untouched> {};

TEST_P(NoByteChanged, LeavesTheFileItselfAlone)
{
    TempDir dir;
    const std::string registry = dir / "registry.reg";
    WriteFile(registry, GetParam().text);
    // A time long past, so that any write shows.
    const struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, registry.c_str(), past, 0), 0);
    struct stat before, after;
    ASSERT_EQ(stat(registry.c_str(), &before), 0);

    ProcessResult result = RunHost(registry, GetParam().commandLine);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    ASSERT_EQ(stat(registry.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec) << "the file was written";
    EXPECT_EQ(ReadFile(registry), GetParam().text);
    EXPECT_EQ(dir.files(), std::vector<std::string>{"registry.reg"});
}

INSTANTIATE_TEST_SUITE_P(Table, NoByteChanged, testing::ValuesIn(kUntouched),
                         [](const testing::TestParamInfo<Untouched> &info) { return info.param.name; });

struct Rewrite {
    const char *name;
    std::string before;  // with @ where the value's data stands
    const char *commandLine;
    const char *was;  // the data in each line before the run
    const char *now;  // and after it
};

void PrintTo(const Rewrite &c, std::ostream *out)
{
    *out << c.name;
}

// Lines of n values other than the one the run looks for.
std::string OtherValues(int n)
{
    std::string lines;
    for (int i = 0; i < n; ++i)
        lines += "\"Other" + std::to_string(i) + "\"=hex:0" + std::to_string(i % 10) + "\r\n";
    return lines;
}

// Sections of n keys the run never opens, in order.
std::string OtherKeys(int n)
{
    std::string sections;
    for (int i = 0; i < n; ++i)
        sections += "[HKEY_LOCAL_MACHINE\\Software\\Other\\Key" + std::to_string(100000 + i) + "]\r\n\"V\"=hex:00\r\n";
    return sections;
}

// Over 1 MB, the value given again far from where it is first given, in a
// section that sorts before the keys between them.
const std::string kFarApart = "REGEDIT4\r\n\r\n" + kInstance + "\"DMACurrentlyUsed\"=@\r\n" + OtherKeys(9000) +
                                  "; " + std::string(64 << 10, '-') + "\r\n" + kInstance +
                                  "\"dmacurrentlyused\"=@\r\n" + OtherKeys(9000);

// Every line that gives DMACurrentlyUsed is written anew; every other byte
// stays, whatever it is.
const Rewrite kRewrites[] = {
    {"LayoutAroundTheValue",
     "REGEDIT4\r\n\r\n; the drive\r\n" + kInstance + "  \"Class\"  =  \"CDROM\"\r\n\r\n; set by hand\r\n" +
         "\"DMACurrentlyUsed\"=@\r\n# spare\r\n\"Blob\"=hex:00,01,02,\\\r\n    03,04 ,05\r\n\t\"Last\"=dword:00000002\r\n",
     "Pellikor ON", "hex:00", "hex:01"},
    {"TwiceInOneSection",
     "REGEDIT4\r\n\r\n" + kInstance + "\"DMACurrentlyUsed\"=@\r\n\"Class\"=\"CDROM\"\r\n\"DMACurrentlyUsed\"=@\r\n",
     "Pellikor ON", "hex:00", "hex:01"},
    {"TwiceAmongManyValues",
     "REGEDIT4\r\n\r\n" + kInstance + "\"DMACurrentlyUsed\"=@\r\n" + OtherValues(40) + "\"dmacurrentlyused\"=@\r\n",
     "Pellikor ON", "hex:00", "hex:01"},
    {"TwoExportsPastedTogether",
     "REGEDIT4\r\n\r\n" + kInstance + "\"Class\"=\"CDROM\"\r\n\"DMACurrentlyUsed\"=@\r\n\r\nREGEDIT4\r\n\r\n" +
         kInstance + "\"DMACurrentlyUsed\"=@\r\n\"Other\"=hex:07\r\n",
     "Pellikor OFF", "hex:01", "hex:00"},
    {"TwiceFarApartInALargeFile", kFarApart, "Pellikor ON", "hex:00", "hex:01"},
    // A line keeps its own line end, whatever the file's other lines do.
    {"LfLineInACrLfFile", "REGEDIT4\r\n\r\n" + kInstance + "\"DMACurrentlyUsed\"=@\n\"Other\"=hex:00\r\n", "Pellikor ON",
     "hex:00", "hex:01"},
    {"UnendedLastLine", "REGEDIT4\r\n\r\n" + kInstance + "\"DMACurrentlyUsed\"=@", "Pellikor ON", "hex:00", "hex:01"},
};

std::string WithData(std::string text, const std::string &data)
{
    for (std::size_t at; (at = text.find('@')) != std::string::npos;)
        text.replace(at, 1, data);
    return text;
}

// Where a file differs from what it should hold, shown from there: a large
// file is not printed whole.
std::string FirstDifference(const std::string &file, const std::string &expected)
{
    const std::size_t at = static_cast<std::size_t>(
        std::mismatch(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(std::min(file.size(), expected.size())),
                      expected.begin())
            .first -
        file.begin());
    return "from byte " + std::to_string(at) + " the file holds \"" + file.substr(at, 120) + "\" where \"" +
           expected.substr(at, 120) + "\" was expected";
}

class ValueRewritten : public testing::TestWithParam<Rewrite> {};

TEST_P(ValueRewritten, InEveryLineThatGivesItAndNowhereElse)
{
    TempDir dir;
    const std::string registry = dir / "registry.reg";
    WriteFile(registry, WithData(GetParam().before, GetParam().was));
    ProcessResult result = RunHost(registry, GetParam().commandLine);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    const std::string file = ReadFile(registry), expected = WithData(GetParam().before, GetParam().now);
    EXPECT_TRUE(file == expected) << FirstDifference(file, expected);
}

INSTANTIATE_TEST_SUITE_P(Table, ValueRewritten, testing::ValuesIn(kRewrites),
                         [](const testing::TestParamInfo<Rewrite> &info) { return info.param.name; });

// A value given twice with different data is one value, whose data is the
// last given, as an import of the file would leave it. Whichever way a run
// switches it, its lines then disagree no more.
TEST(ValueGivenTwiceWithDifferentData, EndsWithTheSameDataInEveryLine)
{
    const std::string text = "REGEDIT4\r\n\r\n" + kInstance + "\"DMACurrentlyUsed\"=hex:00\r\n\r\n" + kInstance +
                             "\"DMACurrentlyUsed\"=hex:01\r\n";
    for (const char *setting : {"ON", "OFF"}) {
        TempDir dir;
        const std::string registry = dir / "registry.reg";
        WriteFile(registry, text);
        ProcessResult result = RunHost(registry, std::string("Pellikor ") + setting);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        const std::string data = setting == std::string("ON") ? "hex:01" : "hex:00";
        EXPECT_EQ(ReadFile(registry), "REGEDIT4\r\n\r\n" + kInstance + "\"DMACurrentlyUsed\"=" + data + "\r\n\r\n" +
                                          kInstance + "\"DMACurrentlyUsed\"=" + data + "\r\n")
            << setting;
    }
}

}  // namespace
}  // namespace test
