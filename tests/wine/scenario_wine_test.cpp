// The scenario table, run against the real program on Wine: each fixture is
// imported with Wine's regedit, the program is started with the exact raw
// command line, every box is dismissed with Enter, and the beeps and boxes
// are read from Wine's relay trace and the registry from Wine itself.
//
// The table runs once for each Windows version that Wine is told to report
// to Pellikor.exe, and the version probe, run as a copy of that name,
// confirms each switch before the version's first case; run under its own
// name, that the version reaches no other program.
//
// PELLIKOR_WINE_PROGRAM names the program; PELLIKOR_WINE_TOOLS the folder
// of launcher.exe, regdump.exe and the x86-64 version_probe.exe;
// PELLIKOR_WINE_PROBE the version probe of the program's bitness;
// PELLIKOR_WINE_VERSIONS the versions, separated by commas: default (Wine's
// own), win95, win98, winme (default alone if unset); PELLIKOR_WINE_TIMEOUT
// the seconds a run may take (60).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "scenarios.h"
#include "wine_session.h"

namespace test {
namespace {

std::string Setting(const char *name)
{
    const char *value = std::getenv(name);
    if (!value || !*value)
        throw std::runtime_error(std::string(name) + " is not set");
    return value;
}

// Keeps the calls of one process: Wine's helpers write into the same trace.
std::vector<Event> EventsOf(const std::string &trace, const std::string &pid)
{
    // Wine's helper processes write to the same trace, and one's unended
    // line may run on into the program's: its calls are found anywhere in a
    // line.
    std::istringstream lines(trace);
    std::string line, calls;
    while (std::getline(lines, line)) {
        const std::size_t call = line.find(":Call user32.");
        if (call == std::string::npos)
            continue;
        // The process's id, then perhaps the thread's, as in 0114:0118:Call.
        for (std::size_t at = line.find(pid + ":"); at < call; at = line.find(pid + ":", at + 1)) {
            const std::size_t from = at + pid.size() + 1;
            if (std::all_of(line.begin() + from, line.begin() + call,
                            [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
                calls += line.substr(at) + "\n";
                break;
            }
        }
    }
    return ParseEvents(calls);
}

int TimeoutSeconds()
{
    const char *limit = std::getenv("PELLIKOR_WINE_TIMEOUT");
    return limit ? std::atoi(limit) : 60;
}

// What GetVersionEx must report under each version Wine can be told of:
// "default" is Wine's own, a Windows NT version.
struct WindowsVersion {
    std::string name;
    std::string report;  // the probe's output up to its build number
};

const std::vector<WindowsVersion> kVersions = {
    {"default", "platform 2 "},
    {"win95", "platform 1 version 4.0 "},
    {"win98", "platform 1 version 4.10 "},
    {"winme", "platform 1 version 4.90 "},
};

struct WineCase {
    std::string version;
    Scenario scenario;
};

std::ostream &operator<<(std::ostream &out, const WineCase &wineCase)
{
    return out << "as " << wineCase.version << ": " << wineCase.scenario;
}

// Every scenario under each version named by PELLIKOR_WINE_VERSIONS, one
// version after the other, so that the version switches only between them.
std::vector<WineCase> Cases()
{
    const char *setting = std::getenv("PELLIKOR_WINE_VERSIONS");
    std::istringstream names(setting && *setting ? setting : "default");
    std::vector<WineCase> cases;
    for (std::string version; std::getline(names, version, ',');)
        for (const Scenario &scenario : Scenarios())
            cases.push_back({version, scenario});
    return cases;
}

class WineScenario : public testing::TestWithParam<WineCase> {
protected:
    static void SetUpTestSuite() { session_ = new WineSession(); }
    static void TearDownTestSuite()
    {
        delete session_;
        session_ = nullptr;
        confirmed_.clear();
    }

    // Tells Wine to report VERSION to Pellikor.exe, unless it was confirmed
    // already, and has the probe confirm it.
    static testing::AssertionResult UseVersion(const std::string &version)
    {
        if (version == confirmed_)
            return testing::AssertionSuccess();
        confirmed_.clear();
        const auto known = std::find_if(kVersions.begin(), kVersions.end(),
                                        [&](const WindowsVersion &v) { return v.name == version; });
        if (known == kVersions.end())
            return testing::AssertionFailure()
                   << "PELLIKOR_WINE_VERSIONS names " << version << "; known: default, win95, win98, winme";
        session_->setVersion("Pellikor.exe", version == "default" ? "" : version);

        const TempDir &dir = session_->dir();
        std::filesystem::create_directories(dir / "probe");
        std::filesystem::copy_file(Setting("PELLIKOR_WINE_PROBE"), dir / "probe/Pellikor.exe",
                                   std::filesystem::copy_options::overwrite_existing);
        const WineRun run = RunProbe(dir / "probe/Pellikor.exe");
        if (run.timedOut || run.status != 0)
            return testing::AssertionFailure() << "the version probe failed (status " << run.status
                                               << (run.timedOut ? ", timed out" : "") << "): " << run.out;
        if (!StartsWith(run.out, known->report))
            return testing::AssertionFailure() << "Wine was told to report " << version << " to Pellikor.exe, "
                                               << "which is \"" << known->report << "...\", yet it reports \""
                                               << run.out << "\"";
        // Wine's own programs, the launcher and the dumper run as before.
        const WineRun other = RunProbe(Setting("PELLIKOR_WINE_TOOLS") + "/version_probe.exe");
        if (other.status != 0 || !StartsWith(other.out, kVersions.front().report))
            return testing::AssertionFailure() << "Wine was told to report " << version << " to Pellikor.exe alone, "
                                               << "yet a program of another name gets \"" << other.out << "\"";
        std::cout << "Pellikor.exe runs as " << version << ": GetVersionEx gives " << run.out << std::endl;
        confirmed_ = version;
        return testing::AssertionSuccess();
    }

    // A version probe's run, its output cut to the first line: what it reports.
    static WineRun RunProbe(const std::string &probe)
    {
        WineRun run = session_->run({probe}, TimeoutSeconds());
        run.out = run.out.substr(0, run.out.find('\n'));
        return run;
    }

    static bool StartsWith(const std::string &text, const std::string &start) { return text.rfind(start, 0) == 0; }

    static WineSession *session_;
    static std::string confirmed_;
};

WineSession *WineScenario::session_ = nullptr;
std::string WineScenario::confirmed_;

TEST_P(WineScenario, EndsWithItsStatusBoxesAndRegistry)
{
    const Scenario &scenario = GetParam().scenario;
    ASSERT_TRUE(UseVersion(GetParam().version));
    const std::string program = Setting("PELLIKOR_WINE_PROGRAM");
    const std::string tools = Setting("PELLIKOR_WINE_TOOLS");
    const std::string fixture = Fixture(scenario.fixture);
    const TempDir &dir = session_->dir();

    // The fixture replaces whatever an earlier scenario left under Enum.
    std::string text = ReadFile(fixture);
    WriteFile(dir / "scenario.reg", "REGEDIT4\r\n\r\n[-HKEY_LOCAL_MACHINE\\Enum]\r\n" + text.substr(text.find('\n') + 1));
    session_->importRegistry(dir / "scenario.reg");
    WriteFile(dir / "line.txt", scenario.commandLine);

    const int seconds = TimeoutSeconds();
    WineRun run = session_->run({tools + "/launcher.exe", WineSession::WindowsPath(program),
                                 WineSession::WindowsPath(dir / "line.txt")},
                                seconds);
    ASSERT_FALSE(run.timedOut) << "the program did not end within " << seconds << " s";
    ASSERT_EQ(run.out.compare(0, 4, "pid "), 0) << "the launcher could not start it: " << run.out << run.err;
    const std::string pid = run.out.substr(4, run.out.find('\n') - 4);

    EXPECT_EQ(run.status, scenario.exitStatus);
    EXPECT_EQ(EventsOf(run.err, pid), scenario.events);
    WineRun dump = session_->run({tools + "/regdump.exe", "Enum"}, 30);
    ASSERT_EQ(dump.status, 0);
    EXPECT_EQ(dump.out, ExpectedBranch(fixture, scenario.writes, "Enum"));
}

INSTANTIATE_TEST_SUITE_P(Table, WineScenario, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<WineCase> &info) {
                             return info.param.version + "_" + info.param.scenario.name;
                         });

}  // namespace
}  // namespace test
