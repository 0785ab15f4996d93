/*
 * Runs a program under forkpty so that it writes to a terminal, gathers all it shows in screen_,
 * and answers its prompts. waitFor and finish both read through readSome, which waits up to
 * timeoutMs and appends what arrived. finish writes one line feed for each prompt not yet
 * answered, until the terminal closes or a minute passes, then reaps the child.
 */
#include "terminal.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "registry_dump.h"

namespace test {

namespace {

const char kPrompt[] = "press Enter";

std::size_t Occurrences(const std::string &text, const std::string &what)
{
    std::size_t count = 0;
    // Counted without overlap, as the search resumes after each match: "aa" occurs twice in
    // "aaaaa".
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++count;
    return count;
}

}  // namespace

TerminalRun::TerminalRun(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env)
{
    // Made before the fork: the child only execs.
    std::vector<std::string> envStrings = MergedEnvironment(env), args = argv;
    std::vector<char *> envp, argp;
    for (std::string &s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    for (std::string &s : args)
        argp.push_back(s.data());
    argp.push_back(nullptr);
    const std::string errFile = dir_ / "err";
    // O_CLOEXEC closes this descriptor at exec, while the copy dup2 makes on descriptor 2 loses
    // that flag and stays open for the program.
    int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (err < 0)
        throw std::runtime_error("cannot create " + errFile);

    pid_ = forkpty(&terminal_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
        // forkpty has already made descriptor 2 the terminal; this replaces it with the file.
        dup2(err, 2);
        execve(argp[0], argp.data(), envp.data());
        // Reached only when execve fails; finish then reports status 127.
        _exit(127);
    }
    close(err);
    if (pid_ < 0)
        throw std::runtime_error("cannot start " + argv[0] + " on a pseudo-terminal");
}

TerminalRun::~TerminalRun()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (terminal_ >= 0)
        close(terminal_);
}

bool TerminalRun::readSome(int timeoutMs)
{
    pollfd ready{terminal_, POLLIN, 0};
    // Nothing within the timeout is no end: the caller checks its deadline and reads again.
    if (poll(&ready, 1, timeoutMs) <= 0)
        return true;
    char buffer[4096];
    ssize_t n = read(terminal_, buffer, sizeof buffer);
    if (n <= 0)
        return n < 0 && errno == EINTR;  // EIO: the program closed the terminal
    screen_.append(buffer, static_cast<std::size_t>(n));
    return true;
}

bool TerminalRun::waitFor(const std::string &text, int count)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (Occurrences(screen_, text) < static_cast<std::size_t>(count)) {
        if (std::chrono::steady_clock::now() > deadline || !readSome(100))
            return false;
    }
    return true;
}

ProcessResult TerminalRun::finish()
{
    std::size_t pressed = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (;;) {
        // pressed counts the Enters already sent, so each prompt on the screen is answered once,
        // however many passes see it.
        for (std::size_t shown = Occurrences(screen_, kPrompt); pressed < shown; ++pressed)
            if (write(terminal_, "\n", 1) != 1)
                break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);  // shows as status 137
            break;
        }
        if (!readSome(100))
            break;
    }
    int wstatus = 0;
    ProcessResult result;
    if (waitpid(pid_, &wstatus, 0) == pid_)
        result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    // pid_ = -1 keeps the destructor from killing a pid that is already reaped.
    pid_ = -1;
    result.out = screen_;
    result.err = ReadFile(dir_ / "err");
    return result;
}

}  // namespace test
