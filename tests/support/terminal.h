// A program run on a pseudo-terminal, as a person runs it: each box it shows
// waits until Enter is pressed, so a test can act while a run is held there.
#ifndef PELLIKOR_TESTS_TERMINAL_H
#define PELLIKOR_TESTS_TERMINAL_H

#include <map>
#include <string>
#include <vector>

#include "process.h"

namespace test {

class TerminalRun {
public:
    // Standard error goes to a file of its own, not to the terminal.
    TerminalRun(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env);
    ~TerminalRun();
    TerminalRun(const TerminalRun &) = delete;
    TerminalRun &operator=(const TerminalRun &) = delete;

    // Reads the screen until it shows text for the count-th time; false when
    // the program ends first or a minute passes.
    bool waitFor(const std::string &text, int count = 1);
    // Presses Enter at every box, the one showing now included, until the
    // program ends; out holds the screen.
    ProcessResult finish();

private:
    bool readSome(int timeoutMs);  // false at the end of the output

    TempDir dir_;
    int terminal_ = -1;
    int pid_ = -1;
    std::string screen_;
};

}  // namespace test

#endif
