// The one failure that the load and the save of the registry file report,
// and the steps that they run throw.
#ifndef PELLIKOR_HOST_FAILURE_H
#define PELLIKOR_HOST_FAILURE_H

#include <cerrno>
#include <string>
#include <string_view>
#include <utility>

namespace host {

// What a failed load or save left of the registry file.
enum class Outcome {
    kNothingChanged,    // the file as it was; the program did not run
    kNotSaved,          // the file as it was read
    kAnotherProgramsFile,  // not saved: another program changed, replaced or removed it meanwhile
    kSavedNotFlushed,   // the new file in place, but its folder not flushed
};

// A failure along the load or the save, in parts, so that it is said without
// a message built first: once the file is replaced, nothing may fail for
// want of memory. A step throws what failed, on what and why; the load or
// the save that ran it sets what that left of the file.
struct Failure {
    explicit Failure(Outcome outcome, std::string what, std::string object = {}, int error = 0, long long line = 0)
        : outcome(outcome), what(std::move(what)), object(std::move(object)), error(error), line(line)
    {
    }

    Outcome outcome;
    std::string what;    // what could not be done, or what was found
    std::string object;  // on what, where not the file itself
    int error;           // why, in the system's words; 0 where what says it all
    long long line;      // the line of the file's text that is refused; 0 for none
};

// What could not be done, to object where one is named, and why; the error
// read at the failing call, before anything is allocated: an allocation may
// change errno.
[[noreturn]] inline void ThrowSystemError(std::string_view what, std::string_view object = {}, int error = errno)
{
    throw Failure(Outcome::kNothingChanged, std::string(what), std::string(object), error);
}

}  // namespace host

#endif
