// Why a system call failed, for messages: the failure that each step of the
// load and the save throws when one does.
#ifndef PELLIKOR_HOST_SYSTEM_REASON_H
#define PELLIKOR_HOST_SYSTEM_REASON_H

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

namespace host {

// What could not be done, and why: "cannot write FILE: No space left on device".
class SystemError : public std::runtime_error {
    using std::runtime_error::runtime_error;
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
    throw SystemError(Reason(what, object, error));
}

}  // namespace host

#endif
