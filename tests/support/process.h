// Running a program as its own process, as the tests run the host program.
#ifndef PELLIKOR_TESTS_PROCESS_H
#define PELLIKOR_TESTS_PROCESS_H

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace test {

struct ProcessResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
    long peakKb = 0;  // the most memory it held at once, in KiB, where measured
};

// Whether this build runs under a sanitizer, whose shadow memory makes a
// process's memory no measure of the program's.
bool Sanitized();

// A fresh folder, removed with all it holds.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }
    std::vector<std::string> files() const;  // the names in it, sorted

private:
    std::string path_;
};

// A program started with standard input from /dev/null and the environment
// given on top of this process's own; its output is kept until it ends.
class Process {
public:
    // errFile: where standard error goes, for reading while it runs; empty:
    // kept with the output.
    Process(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env,
            const std::string &errFile = "");
    ~Process();
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    bool running();
    std::string output() const;  // what it has written to standard output so far
    ProcessResult wait();
    void kill();
    int pid() const { return pid_; }

private:
    std::unique_ptr<TempDir> capture_;
    int pid_ = -1;
    std::string errFile_;
    int status_ = -1;
};

// This process's environment with env put over it, as NAME=value entries.
std::vector<std::string> MergedEnvironment(const std::map<std::string, std::string> &env);

ProcessResult RunProcess(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env);

// How the host program is started, beyond its registry file and raw command line.
struct HostOptions {
    std::map<std::string, std::string> env = {};  // more settings, such as PELLIKOR_EVENTS
    std::vector<std::string> prefix = {};         // a command to start it through, such as sh -c
    bool asNobody = false;                        // as the user nobody, from a copy nobody can reach
    bool measured = false;                        // its peak memory measured, into ProcessResult::peakKb
};

// The one way the tests start the host program: its command and environment.
std::vector<std::string> HostCommand(const HostOptions &options = {});
std::map<std::string, std::string> HostEnvironment(const std::string &registry, const std::string &commandLine,
                                                   const HostOptions &options = {});
ProcessResult RunHost(const std::string &registry, const std::string &commandLine, const HostOptions &options = {});
std::unique_ptr<Process> StartHost(const std::string &registry, const std::string &commandLine,
                                   const HostOptions &options = {});

void WriteFile(const std::string &path, const std::string &data);

// Comment lines of about the given size in all, to make a registry large.
std::string Comments(std::size_t bytes);

// The path of a file of tests/fixtures.
std::string Fixture(const std::string &name);

}  // namespace test

#endif
