/*
 * Starts programs as child processes with posix_spawn, input from /dev/null, standard output into
 * a file of a fresh temporary folder and standard error there or into a file the caller names, and
 * reads both back once the child ends. Process keeps the pid and, in status_, -1 until the exit is
 * collected; running, wait and kill collect it at most once, and the destructor kills a child
 * still running. HostCommand and HostEnvironment build the host program's start in one place, both
 * for RunHost, which runs it to the end, and for StartHost, which leaves it running.
 */
#include "process.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <stdexcept>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "registry_dump.h"

extern char **environ;

namespace test {

// A std::map keeps one entry per name, sorted, and env's pairs go in after environ's, so a given
// setting replaces an inherited one; entries split at the first =, so A=b=c is name A, value b=c.
std::vector<std::string> MergedEnvironment(const std::map<std::string, std::string> &env)
{
    std::map<std::string, std::string> merged;
    for (char **e = environ; *e; ++e) {
        std::string entry = *e;
        std::size_t eq = entry.find('=');
        if (eq != std::string::npos)
            merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto &[name, value] : env)
        merged[name] = value;
    std::vector<std::string> entries;
    for (const auto &[name, value] : merged)
        entries.push_back(name + "=" + value);
    return entries;
}

// errFile_ is made from *capture_, which holds only because capture_ is declared before errFile_
// in the class: members initialize in declaration order, not in the order written here.
Process::Process(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env,
                 const std::string &errFile)
    : capture_(std::make_unique<TempDir>()), errFile_(errFile.empty() ? *capture_ / "err" : errFile)
{
    // envp and args point into envStrings and argCopy, which must live until posix_spawn returns.
    std::vector<std::string> envStrings = MergedEnvironment(env);
    std::vector<char *> envp, args;
    for (std::string &s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argCopy = argv;
    for (std::string &s : argCopy)
        args.push_back(s.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, descriptor 0 reads /dev/null, so a read meets end of file at once instead of
    // waiting on this process's input; both output files are truncated, so no earlier run's text
    // remains.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (*capture_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid;
    // posix_spawn takes args[0] as a path, with no PATH search, and returns an error number
    // instead of setting errno.
    int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot start " + argv[0]);
    pid_ = pid;
}

Process::~Process()
{
    kill();
}

// The child is reaped with a blocking waitpid, so no zombie is left, and 137 is kept in status_,
// so later calls return at once.
void Process::kill()
{
    if (pid_ > 0 && status_ < 0) {
        ::kill(pid_, SIGKILL);
        int wstatus;
        if (waitpid(pid_, &wstatus, 0) == pid_)
            status_ = 128 + SIGKILL;
    }
}

bool Process::running()
{
    if (status_ >= 0)
        return false;
    int wstatus;
    // WNOHANG gives 0 while the child runs; a reaped pid cannot be waited for again, which is why
    // its status is kept.
    if (waitpid(pid_, &wstatus, WNOHANG) != pid_)
        return true;
    // exit(3) gives 3; death by SIGTERM, 15, gives 143.
    status_ = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return false;
}

std::string Process::output() const
{
    return ReadFile(*capture_ / "out");
}

ProcessResult Process::wait()
{
    int wstatus = 0;
    while (status_ < 0) {
        // A signal during the blocking wait gives EINTR and only repeats the wait; any other
        // failure throws.
        if (waitpid(pid_, &wstatus, 0) == pid_)
            status_ = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
        else if (errno != EINTR)
            throw std::runtime_error("cannot wait for a child process");
    }
    ProcessResult result;
    result.status = status_;
    result.out = output();
    result.err = ReadFile(errFile_);
    return result;
}

ProcessResult RunProcess(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env)
{
    return Process(argv, env).wait();
}

namespace {

// Another user cannot start the program where it was built when that folder
// is closed to others (a clone in root's home): a copy in a folder of its
// own, open to all, made once.
std::string ProgramForEveryone()
{
    // Made on the first call and removed when this process exits; mkdtemp makes a folder open to
    // its owner only, so the folder and the copy are both set to 0755.
    static TempDir folder;
    const std::string copy = folder / "pellikor";
    if (!std::filesystem::exists(copy)) {
        std::filesystem::permissions(folder.path(), std::filesystem::perms(0755));
        std::filesystem::copy_file(PELLIKOR_HOST_PROGRAM, copy);
        std::filesystem::permissions(copy, std::filesystem::perms(0755));
    }
    return copy;
}

}  // namespace

std::vector<std::string> HostCommand(const HostOptions &options)
{
    std::vector<std::string> command;
    if (options.asNobody)
        command = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    command.insert(command.end(), options.prefix.begin(), options.prefix.end());
    command.push_back(options.asNobody ? ProgramForEveryone() : PELLIKOR_HOST_PROGRAM);
    return command;
}

std::map<std::string, std::string> HostEnvironment(const std::string &registry, const std::string &commandLine,
                                                   const HostOptions &options)
{
    std::map<std::string, std::string> env = options.env;
    env["PELLIKOR_REGISTRY"] = registry;
    env["PELLIKOR_COMMAND_LINE"] = commandLine;
    return env;
}

// A process's own peak cannot be read from this one: a child starts with
// the resident pages of the process that made it counted as its own, and
// keeps that count through exec. time(1) is small, and makes the run anew.
ProcessResult RunHost(const std::string &registry, const std::string &commandLine, const HostOptions &options)
{
    std::vector<std::string> command = HostCommand(options);
    if (!options.measured)
        return RunProcess(command, HostEnvironment(registry, commandLine, options));
    const TempDir measure;
    const std::string peak = measure / "peak";
    // time starts the whole command, setpriv and prefix included, and with -o writes %M, the peak
    // resident size in kilobytes, to a file instead of standard error.
    command.insert(command.begin(), {"/usr/bin/time", "-f", "%M", "-o", peak});
    ProcessResult result = RunProcess(command, HostEnvironment(registry, commandLine, options));
    const std::string said = ReadFile(peak);  // its last line, after any word on the status
    // The newline search starts before the final one: "Command exited with non-zero status
    // 1\n2345\n" gives 2345, and with one line only, npos + 1 wraps to 0 and the whole text is
    // read.
    result.peakKb = std::stol(said.substr(said.rfind('\n', said.size() - 2) + 1));
    return result;
}

std::unique_ptr<Process> StartHost(const std::string &registry, const std::string &commandLine,
                                   const HostOptions &options)
{
    return std::make_unique<Process>(HostCommand(options), HostEnvironment(registry, commandLine, options));
}

bool Sanitized()
{
#ifdef PELLIKOR_SANITIZED
    return true;
#else
    return false;
#endif
}

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "pellikor-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder");
    path_ = pattern;
}

TempDir::~TempDir()
{
    // Errors go to ignored, so the destructor never throws; owner rights come back first, so
    // remove_all can enter a folder whose rights a test narrowed.
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::files() const
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(path_))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string Comments(std::size_t bytes)
{
    // Each line is 80 bytes and only whole lines are added, so bytes = 100 gives 160 bytes and 0
    // gives none; the reserve covers that overshoot.
    const std::string line = "; " + std::string(76, '-') + "\r\n";
    std::string text;
    text.reserve(bytes + line.size());
    while (text.size() < bytes)
        text += line;
    return text;
}

std::string Fixture(const std::string &name)
{
    return std::string(PELLIKOR_FIXTURES) + "/" + name;
}

void WriteFile(const std::string &path, const std::string &data)
{
    std::ofstream out(path, std::ios::binary);
    out << data;
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
}

}  // namespace test
