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

// What a failure says: a fixed text, taken as it is, or one built of what
// was found. A fixed text takes no memory, so that a failure where memory
// has run out, or once the file is replaced, can still be made.
class Said {
public:
    Said(const char *fixed) : fixed_(fixed) {}
    Said(std::string built) : built_(std::move(built)) {}
    const char *c_str() const { return fixed_ ? fixed_ : built_.c_str(); }

private:
    const char *fixed_ = nullptr;
    std::string built_;
};

// A failure along the load or the save, in parts, so that it is said
// without a message built first. A step throws what failed, on what and
// why, and where in the text; the load or the save that ran it says what
// that left of the file.
struct Failure {
    Failure(Said what, std::string object = {}, int error = 0, long long line = 0)
        : what(std::move(what)), object(std::move(object)), error(error), line(line)
    {
    }
    Failure(Outcome outcome, Said what) : Failure(std::move(what)) { this->outcome = outcome; }

    Outcome outcome = Outcome::kNothingChanged;
    Said what;           // what could not be done, or what was found
    std::string object;  // on what, where not the file itself
    int error;           // why, in the system's words; 0 where what says it all
    long long line;      // the line of the file's text that is refused; 0 for none
};

// What could not be done, to object where one is named, and why; the error
// read at the failing call, before anything is allocated: an allocation may
// change errno, so a what that is built is given with its error.
[[noreturn]] inline void ThrowSystemError(Said what, std::string_view object = {}, int error = errno)
{
    throw Failure(std::move(what), std::string(object), error);
}

}  // namespace host

#endif
