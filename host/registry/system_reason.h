// Why the last system call failed, for messages.
#ifndef PELLIKOR_HOST_SYSTEM_REASON_H
#define PELLIKOR_HOST_SYSTEM_REASON_H

#include <cerrno>
#include <cstring>
#include <string>

namespace host {

inline std::string Reason(int error = errno)
{
    return std::strerror(error);
}

}  // namespace host

#endif
