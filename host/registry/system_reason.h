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

// Throws what could not be done, to object where one is named, and why. The
// reason is read at the call, before anything is allocated: the exception
// is, and an allocation may change errno. So the parts come as views, not
// as a message built first.
[[noreturn]] inline void ThrowSystemError(std::string_view what, std::string_view object = {}, int error = errno)
{
    std::string message(what);
    if (!object.empty())
        message.append(" ").append(object);
    throw SystemError(message.append(": ").append(std::strerror(error)));
}

}  // namespace host

#endif
