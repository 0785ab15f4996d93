// Why a system call failed, for messages: the failure that each step of the
// load and the save throws when one does.
#ifndef PELLIKOR_HOST_SYSTEM_REASON_H
#define PELLIKOR_HOST_SYSTEM_REASON_H

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace host {

// What could not be done, and why: "cannot write FILE: No space left on device".
class SystemError : public std::runtime_error {
public:
    explicit SystemError(const std::string &what, int error = errno)
        : runtime_error(what + ": " + std::strerror(error)) {}
};

}  // namespace host

#endif
