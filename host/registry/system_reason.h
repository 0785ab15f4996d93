// Why a system call failed, for messages, and the one failure that the load
// and the save of the registry file report.
#ifndef PELLIKOR_HOST_SYSTEM_REASON_H
#define PELLIKOR_HOST_SYSTEM_REASON_H

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

namespace host {

// What a failed load or save left of the registry file.
enum class Outcome { kNothingChanged, kNotSaved, kSavedNotFlushed };

// A failure along the load or the save: what it left of the file, and what
// failed, on what, and why. A step throws what it knows ("cannot read:
// Input/output error"); the load or the save that ran it says what that
// means for the file, and its message then names the file.
struct Failure {
    Outcome outcome;
    std::string message;
};

// What could not be done, to object where one is named, and why. The error
// must be read at the failing call, before anything is allocated: an
// allocation may change errno. So the parts come as views, not as a
// message built first.
inline std::string Reason(std::string_view what, std::string_view object, int error)
{
    std::string message(what);
    if (!object.empty())
        message.append(" ").append(object);
    return message.append(": ").append(std::strerror(error));
}

[[noreturn]] inline void ThrowSystemError(std::string_view what, std::string_view object = {}, int error = errno)
{
    throw Failure{Outcome::kNothingChanged, Reason(what, object, error)};
}

}  // namespace host

#endif
