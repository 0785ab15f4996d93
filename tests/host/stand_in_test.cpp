// What only the host build can show: keys that refuse to open, the exact
// registry calls, and the .reg file behind the registry (a missing file, a
// bad one, the lock).
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

#include "drive.h"
#include "process.h"
#include "reg_text.h"
#include "scenarios.h"

namespace test {
namespace {

// One run of the host program on a copy of a fixture.
class HostRun : public testing::Test {
protected:
    void SetUp() override { WriteFile(dir_ / "events", ""); }

    ProcessResult run(const std::string &fixture, const std::string &commandLine,
                      std::map<std::string, std::string> env = {})
    {
        if (!fixture.empty())
            WriteFile(registry(), ReadFile(Fixture(fixture)));
        env.emplace("PELLIKOR_EVENTS", dir_ / "events");
        return RunHost(registry(), commandLine, {env});
    }

    std::string registry() const { return dir_ / "registry.reg"; }
    std::vector<Event> events() const { return ParseEvents(ReadFile(dir_ / "events")); }
    std::string branch() const { return DumpBranch(test::ReadRegText(ReadFile(registry())).registry(), "Enum"); }

    TempDir dir_;
};

Event Trace(const std::string &text, const std::string &caption)
{
    return Box(text, caption, 0x00010000);
}

TEST_F(HostRun, DeviceKeyThatCannotBeOpenedEndsTheWalkQuietly)
{
    ProcessResult result = run("scsi.reg", "Pellikor ON /V", {{"PELLIKOR_DENY_OPEN", kDriveKey}});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    std::vector<Event> got = events();
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got.back(), Trace(kDriveName, "VERBOSE - FOUND KEY"));
    EXPECT_EQ(ReadFile(registry()), ReadFile(Fixture("scsi.reg")));
}

TEST_F(HostRun, InstanceThatCannotBeOpenedIsSkippedAfterItsBox)
{
    ProcessResult result = run("scsi.reg", "Pellikor ON /V", {{"PELLIKOR_DENY_OPEN", kDriveKey + "\\" + kFirstInstance}});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    std::vector<Event> got = events();
    ASSERT_EQ(got.size(), 10u);
    EXPECT_EQ(std::vector<Event>(got.begin() + 6, got.end()),
              (std::vector<Event>{
                  Trace(kFirstInstance, "VERBOSE - B - Found PCI/PNP KEY"),
                  Trace(kSecondInstance, "VERBOSE - B - Found PCI/PNP KEY"),
                  Trace("DMACurrentlyUsed", "VERBOSE - D - PROCESSING DMA SWITCH"),
                  Trace("ROOT&SCSI&0000", "VERBOSE - B - Found PCI/PNP KEY"),
              }));
    EXPECT_EQ(branch(), ExpectedBranch(Fixture("scsi.reg"), {{kDriveKey + "\\" + kSecondInstance, "DMACurrentlyUsed", 4, {1}}},
                                       "Enum"));
}

TEST_F(HostRun, MakesEachCallWithFullPathsAllAccessAndSize299)
{
    std::map<std::string, std::string> env = {{"PELLIKOR_CALL_LOG", dir_ / "calls"}};
    ASSERT_EQ(run("two-drives.reg", "Pellikor OFF", env).status, 0);
    EXPECT_EQ(ReadFile(dir_ / "calls"),
              "RegOpenKeyExA(HKLM,\"Enum\\SCSI\",000f003f) = 0 0x100\n"
              "RegEnumKeyExA(0x100,0,299) = 0 \"nec_____cd-rom_drive:28d_\"\n"
              "RegCloseKey(0x100) = 0\n"
              "RegOpenKeyExA(HKLM,\"Enum\\SCSI\\nec_____cd-rom_drive:28d_\",000f003f) = 0 0x101\n"
              "RegEnumKeyExA(0x101,0,299) = 0 \"0001\"\n"
              "RegOpenKeyExA(HKLM,\"Enum\\SCSI\\nec_____cd-rom_drive:28d_\\0001\",000f003f) = 0 0x102\n"
              "RegEnumValueA(0x102,0,299) = 0 \"DMACurrentlyUsed\" type 3\n"
              "RegSetValueExA(0x102,\"DMACurrentlyUsed\",0,3,00,1) = 0\n"
              "RegCloseKey(0x102) = 0\n"
              "RegEnumKeyExA(0x101,1,299) = 259 \"\"\n"
              "RegCloseKey(0x101) = 0\n");
}

TEST_F(HostRun, TakesTheCommandLineFromItsArguments)
{
    WriteFile(registry(), ReadFile(Fixture("scsi.reg")));
    std::vector<std::string> command = HostCommand();
    command.insert(command.end(), {"oN", "/v"});
    ProcessResult result =
        RunProcess(command, {{"PELLIKOR_REGISTRY", registry()}, {"PELLIKOR_EVENTS", dir_ / "events"}});
    EXPECT_EQ(result.status, 0);
    ASSERT_GE(events().size(), 2u);
    EXPECT_EQ(events()[1].text, std::string(kBanner) + "\nGoing To Set DMACurrentlyUsed To ON\n");
    EXPECT_NE(result.out.find("VERBOSE - FOUND KEY"), std::string::npos) << "boxes show on the terminal";
}

// A registry file that is not there, directly or at the end of a symbolic
// link, is an empty registry; a run that writes nothing leaves it not there.
struct NoFile {
    const char *name;
    const char *linkTo;  // where registry.reg leads, or null for no file at all
};

void PrintTo(const NoFile &c, std::ostream *out)
{
    *out << c.name;
}

const NoFile kNoFiles[] = {{"Missing", nullptr}, {"DanglingLink", "missing.reg"}};

class NoRegistryFile : public testing::TestWithParam<NoFile> {};

TEST_P(NoRegistryFile, IsAnEmptyRegistryAndStaysSo)
{
    TempDir dir;
    const std::string registry = dir / "registry.reg";
    if (GetParam().linkTo)
        std::filesystem::create_symlink(GetParam().linkTo, registry);
    const std::vector<std::string> before = dir.files();
    ProcessResult result = RunHost(registry, "Pellikor ON /V", {{{"PELLIKOR_EVENTS", dir / "events"}}});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(ParseEvents(ReadFile(dir / "events")).size(), 2u) << "the confirmation only: there is no Enum\\SCSI";
    std::filesystem::remove(dir / "events");
    EXPECT_EQ(dir.files(), before);
    if (GetParam().linkTo) {
        EXPECT_TRUE(std::filesystem::is_symlink(registry));
        EXPECT_EQ(std::filesystem::read_symlink(registry), GetParam().linkTo);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, NoRegistryFile, testing::ValuesIn(kNoFiles),
                         [](const testing::TestParamInfo<NoFile> &info) { return info.param.name; });

// The usage alert ends the run with status 1 from within the program,
// whether or not its box could be shown.
TEST_F(HostRun, UsageAlertKeepsStatus1WhenItsBoxIsLost)
{
    WriteFile(registry(), ReadFile(Fixture("scsi.reg")));
    ProcessResult result = RunHost(registry(), "Pellikor /V", {{}, {"/bin/sh", "-c", "exec \"$0\" >/dev/full"}});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(ReadFile(registry()), ReadFile(Fixture("scsi.reg")));
}

// PELLIKOR_REGISTRY set but empty, as PELLIKOR_REGISTRY=$UNSET leaves it,
// is taken as unset: registry.reg in the working folder.
TEST_F(HostRun, EmptyRegistrySettingMeansTheDefault)
{
    WriteFile(registry(), ReadFile(Fixture("scsi.reg")));
    ProcessResult result =
        RunHost("", "Pellikor ON", {{}, {"/bin/sh", "-c", "cd '" + dir_.path() + "' && exec \"$0\""}});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(branch(), ExpectedBranch(Fixture("scsi.reg"),
                                       {{kDriveKey + "\\" + kFirstInstance, "DMACurrentlyUsed", 3, {1}},
                                        {kDriveKey + "\\" + kSecondInstance, "DMACurrentlyUsed", 4, {1}}},
                                       "Enum"));
}

TEST_F(HostRun, WaitsForTheLockAndReadsWhatTheHolderWrote)
{
    WriteFile(registry(), ReadFile(Fixture("scsi.reg")));
    int held = open(registry().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(flock(held, LOCK_EX), 0);

    std::unique_ptr<Process> waiting = StartHost(registry(), "Pellikor OFF");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(waiting->running()) << "a run must not read the file while another holds it";

    // The holder saves as a run does, by renaming a new file over the old one.
    const std::string added = "\r\n[HKEY_LOCAL_MACHINE\\Enum\\Root\\Other]\r\n\"Kept\"=hex:2a\r\n";
    WriteFile(dir_ / "new.reg", ReadFile(Fixture("scsi.reg")) + added);
    std::filesystem::rename(dir_ / "new.reg", registry());
    close(held);

    ProcessResult result = waiting->wait();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    std::string after = ReadFile(registry());
    EXPECT_NE(after.find(added), std::string::npos) << "the holder's write is kept";
    EXPECT_NE(after.find("\"DMACurrentlyUsed\"=hex(4):00"), std::string::npos) << "and the waiting run's made";
}

// Started with standard input, output or error closed, the run must not open
// the registry on one of them and write its boxes or its errors into it; where
// /dev/null cannot take their place, it stops and says why.
// Output it cannot write (a full device, a pipe whose reader has gone, a log
// that cannot be written) does not stop the run, as a box on Windows does
// not; the run saves as it would, then ends with status 4, saying so, unless
// the save failed (status 3). A log that cannot be opened at all stops the
// run before the program starts (status 2).
struct ClosedDescriptors {
    const char *name;
    std::string start;  // the shell that starts the run; "$0" is the program
    std::string before;
    int status;
    std::string after;
    const char *err = "";  // a part of what it says on standard error
    bool devNullFails = false;  // opening /dev/null is refused (EACCES)
};

void PrintTo(const ClosedDescriptors &c, std::ostream *out)
{
    *out << c.name;
}

const std::string kDriveInstance = "REGEDIT4\r\n\r\n" + kInstanceLine;
const std::string kOff = kDriveInstance + "\"DMACurrentlyUsed\"=hex:00\r\n";
const std::string kOn = kDriveInstance + "\"DMACurrentlyUsed\"=hex:01\r\n";
const std::string kBad = kDriveInstance + "\"DMACurrentlyUsed\"=hex:0g\r\n";

// Standard output a pipe whose reader has gone, with SIGPIPE ignored as a parent can leave it.
const std::string kDeadPipe =
    "trap '' PIPE; exec perl -e 'pipe(R, W); close R; open(STDOUT, \">&W\"); exec @ARGV' \"$0\"";
// A FIFO beside the registry, as $f; and a reader that keeps what it reads.
const std::string kFifo = "f=\"$PELLIKOR_REGISTRY.fifo\"; mkfifo \"$f\" || exit 99; ";
const std::string kFifoRead = "cat \"$f\" >\"$f.read\" & exec 4>\"$f\"; ";
const char kBoxesLost[] = "pellikor: output lost: cannot show the boxes on standard output: ";

const ClosedDescriptors kClosedDescriptors[] = {
    {"Input", "exec \"$0\" <&-", kOff, 0, kOn},
    {"Output", "exec \"$0\" >&-", kOff, 0, kOn},
    {"ErrorWithABadFile", "exec \"$0\" 2>&-", kBad, 2, kBad},
    {"AllThree", "exec \"$0\" <&- >&- 2>&-", kOff, 0, kOn},
    {"AllThreeWithABadFile", "exec \"$0\" <&- >&- 2>&-", kBad, 2, kBad},
    {"OutputOnAFullDevice", "exec \"$0\" >/dev/full", kOff, 4, kOn, kBoxesLost},
    {"OutputOnAFullDeviceNothingToSave", "exec \"$0\" >/dev/full", kOn, 4, kOn, kBoxesLost},
    {"OutputToAPipeWithoutReader", kDeadPipe, kOff, 4, kOn, "standard output: Broken pipe;"},
    {"OutputToAPipeWithoutReaderNotIgnoringSigpipe", kDeadPipe.substr(kDeadPipe.find("exec")), kOff, 4, kOn,
     "standard output: Broken pipe;"},
    {"EventLogOnAFullDevice", "PELLIKOR_EVENTS=/dev/full exec \"$0\"", kOff, 4, kOn,
     "output lost: cannot write the event log /dev/full: No space left on device;"},
    {"CallLogOnAFullDevice", "PELLIKOR_CALL_LOG=/dev/full exec \"$0\"", kOff, 4, kOn,
     "output lost: cannot write the call log (PELLIKOR_CALL_LOG): No space left on device;"},
    {"EventLogThatCannotBeOpened", "PELLIKOR_EVENTS=\"$PELLIKOR_REGISTRY/events\" exec \"$0\"", kOff, 2, kOff,
     "/registry.reg/events: cannot open the event log: Not a directory\n"},
    {"CallLogThatCannotBeOpened", "PELLIKOR_CALL_LOG=\"$PELLIKOR_REGISTRY/calls\" exec \"$0\"", kOff, 2, kOff,
     "/registry.reg/calls: cannot open the call log: Not a directory\n"},
    // A log that is a FIFO nobody reads does not hold the run (and the
    // registry's lock with it): it cannot be opened. One that is read is
    // written as a file is. The writer the shell holds open makes sure the
    // reader has opened it first.
    {"EventLogAFifoNobodyReads", kFifo + "PELLIKOR_EVENTS=\"$f\" exec timeout -s KILL 10 \"$0\"", kOff, 2, kOff,
     ".fifo: cannot open the event log: No such device or address\n"},
    {"CallLogAFifoNobodyReads", kFifo + "PELLIKOR_CALL_LOG=\"$f\" exec timeout -s KILL 10 \"$0\"", kOff, 2, kOff,
     ".fifo: cannot open the call log: No such device or address\n"},
    {"EventLogAFifoThatIsRead", kFifo + kFifoRead + "PELLIKOR_EVENTS=\"$f\" exec timeout -s KILL 10 \"$0\"", kOff, 0, kOn},
    {"CallLogAFifoThatIsRead", kFifo + kFifoRead + "PELLIKOR_CALL_LOG=\"$f\" exec timeout -s KILL 10 \"$0\"", kOff, 0, kOn},
    {"OutputLostAndTheSaveFailed", "chmod 0444 \"$PELLIKOR_REGISTRY\"; exec \"$0\" >/dev/full", kOff, 3, kOff,
     ": not saved: the file is read-only"},
    {"OutputWithoutDevNull", "exec \"$0\" >&-", kOff, 2, kOff,
     "pellikor: cannot open /dev/null in place of the closed standard output: Permission denied\n", true},
    {"InputWithoutDevNull", "exec \"$0\" <&-", kOff, 2, kOff,
     "pellikor: cannot open /dev/null in place of the closed standard input: Permission denied\n", true},
    {"ErrorWithoutDevNull", "exec \"$0\" 2>&-", kOff, 2, kOff, "", true},
};

// The shell command start run under strace, which makes every opening of
// /dev/null fail as where it is missing or closed to the user. The leak
// checker of a sanitized build cannot work under strace.
std::string WithoutDevNull(const std::string &start)
{
    return "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" exec strace -f -o /dev/null -P /dev/null "
           "-e inject=openat:error=EACCES /bin/sh -c '" + start + "' \"$0\"";
}

// Why opening /dev/null cannot be made to fail here; empty where it can.
std::string CannotFailDevNull()
{
    ProcessResult probe = RunProcess({"/bin/sh", "-c", WithoutDevNull(": </dev/null"), "probe"}, {});
    if (probe.err.find("/dev/null: Permission denied") != std::string::npos)
        return "";
    return "strace cannot make opening /dev/null fail here: " + probe.err;
}

class ClosedStandardDescriptors : public testing::TestWithParam<ClosedDescriptors> {};

TEST_P(ClosedStandardDescriptors, NeitherTakeNorHarmTheRegistry)
{
    if (GetParam().devNullFails) {
        static const std::string cannot = CannotFailDevNull();
        if (!cannot.empty())
            GTEST_SKIP() << cannot;
    }
    TempDir dir;
    const std::string registry = dir / "registry.reg";
    WriteFile(registry, GetParam().before);
    // The program's allocations leave errno set, as they may: each reason
    // must be read before its message is built. A sanitizer keeps its own allocator.
    std::string start = GetParam().start;
    if (!Sanitized())
        start.insert(start.find("\"$0\""), std::string("/usr/bin/env LD_PRELOAD=") + PELLIKOR_FAILING_MALLOC +
                                                " PELLIKOR_TEST_ALLOCATIONS_SET_ERRNO=1 ");
    if (GetParam().devNullFails)
        start = WithoutDevNull(start);
    ProcessResult result = RunHost(registry, "Pellikor ON /V", {{}, {"/bin/sh", "-c", start}});
    EXPECT_EQ(result.status, GetParam().status) << result.err;
    EXPECT_EQ(ReadFile(registry), GetParam().after);
    EXPECT_NE(result.err.find(GetParam().err), std::string::npos) << result.err;
    if (GetParam().status == 4) {
        EXPECT_NE(result.err.find(registry + (GetParam().before == GetParam().after ? " needed no change\n" : " was saved\n")),
                  std::string::npos)
            << result.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ClosedStandardDescriptors, testing::ValuesIn(kClosedDescriptors),
                         [](const testing::TestParamInfo<ClosedDescriptors> &info) { return info.param.name; });

// A key with a hundred thousand values, which the program enumerates one by
// one up to the one it looks for.
TEST(ManyValues, AreReadEnumeratedAndSwitched)
{
    TempDir dir;
    const std::string registry = dir / "registry.reg";
    std::string text = kDriveInstance;
    for (int i = 0; i < 100000; ++i)
        text += "\"Config" + std::to_string(i) + "\"=hex:" + (i % 2 ? "01" : "00") + "\r\n";
    const std::string before = text + "\"DMACurrentlyUsed\"=hex:00\r\n";
    WriteFile(registry, before);
    WriteFile(dir / "calls", "");

    ProcessResult result = RunHost(registry, "Pellikor ON", {{{"PELLIKOR_CALL_LOG", dir / "calls"}}});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(ReadFile(registry) == text + "\"DMACurrentlyUsed\"=hex:01\r\n") << "only the one line changed";

    // Enumerated in name order.
    const std::string calls = ReadFile(dir / "calls");
    EXPECT_NE(calls.find("RegEnumValueA(0x102,0,299) = 0 \"Config0\" type 3\n"
                         "RegEnumValueA(0x102,1,299) = 0 \"Config1\" type 3\n"
                         "RegEnumValueA(0x102,2,299) = 0 \"Config10\" type 3\n"),
              std::string::npos);
    EXPECT_NE(calls.find("RegEnumValueA(0x102,99999,299) = 0 \"Config99999\" type 3\n"
                         "RegEnumValueA(0x102,100000,299) = 0 \"DMACurrentlyUsed\" type 3\n"
                         "RegSetValueExA(0x102,\"DMACurrentlyUsed\",0,3,01,1) = 0\n"),
              std::string::npos);
}

}  // namespace
}  // namespace test
