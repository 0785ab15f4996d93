// Message boxes and beeps of the host build: shown on the terminal, and each
// also recorded as one line of an event log that tests compare exactly.
#ifndef PELLIKOR_HOST_CONSOLE_UI_H
#define PELLIKOR_HOST_CONSOLE_UI_H

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace host {

// The event log's line for each call, in the form of Wine's relay trace of
// the same call, so that one reader serves both builds' tests.
std::string BoxEvent(std::string_view text, std::string_view caption, unsigned style);
std::string BeepEvent(unsigned type);

// An output that could not be made: what, to what where one is named, and
// why, kept in parts so that nothing is built before it is said.
struct LostOutput {
    const char *what;
    std::string object;
    int error;
};

class ConsoleUi {
public:
    // waitForEnter: whether a box holds the run until Enter, as a modal box
    // does; eventLog: a descriptor open for appending events to, which it
    // closes, or -1 for none, and the path it was opened by.
    ConsoleUi(std::FILE *screen, bool waitForEnter, int eventLog = -1, std::string eventLogPath = {});
    ~ConsoleUi();
    ConsoleUi(const ConsoleUi &) = delete;
    ConsoleUi &operator=(const ConsoleUi &) = delete;

    void messageBox(std::string_view text, std::string_view caption, unsigned style);
    void beep(unsigned type);

    // What output was lost first, and why; nothing while none was. A box
    // that cannot be shown, or an event that cannot be logged, does not stop
    // the run, as a box on Windows does not; the run then ends saying so.
    const std::optional<LostOutput> &lost() const { return lost_; }

private:
    void record(const std::string &event);
    void show();  // flushes what was put on the screen
    // Keeps the first output lost and why, read from errno before anything
    // is allocated.
    void lose(const char *what, std::string_view object = {});

    std::FILE *screen_;
    bool waitForEnter_;
    std::string eventLogPath_;
    int eventLog_;
    std::optional<LostOutput> lost_;
};

}  // namespace host

#endif
