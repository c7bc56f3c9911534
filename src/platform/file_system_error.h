#pragma once
// A failed file-system call: what was attempted, on which path, and the system's reason.

#include "common/failures.h"

namespace brimlo {

class FileSystemError : public Failure {
public:
    using Failure::Failure;

    // "<action> <path>: <reason>", the reason taken from errno.
    static FileSystemError fromErrno(const QString &action, const QString &path, int errorNumber);
};

} // namespace brimlo
