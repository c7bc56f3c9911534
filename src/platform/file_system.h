#pragma once
// The file operations the local stores need, behind one interface so tests can make any
// single step fail. Every failing call raises FileSystemError.

#include "platform/file_system_error.h"

#include <QByteArray>
#include <QString>
#include <memory>

namespace brimlo {

// A file being written; destroying it closes it without reporting errors.
class OutputFile {
public:
    virtual ~OutputFile() = default;
    virtual void write(const QByteArray &bytes) = 0;
    // Hands buffered bytes to the operating system.
    virtual void flush() = 0;
    // Waits until the operating system has put the bytes on disk.
    virtual void sync() = 0;
    virtual void close() = 0;
};

// Held while an exclusive lock is taken; destroying it closes the lock file, which releases it.
class FileLock {
public:
    virtual ~FileLock() = default;
};

enum class FileAccess { ownerAndOthers, ownerOnly };

class FileSystem {
public:
    virtual ~FileSystem() = default;

    virtual bool exists(const QString &path) = 0;
    virtual void createDirectories(const QString &path) = 0;
    virtual qint64 fileSize(const QString &path) = 0;
    // At most maxBytes + 1 bytes, so a caller can tell a file that is over its limit.
    virtual QByteArray readFile(const QString &path, qint64 maxBytes) = 0;
    // Creates or truncates path for writing.
    virtual std::unique_ptr<OutputFile> createFile(const QString &path, FileAccess access) = 0;
    // One rename that replaces target when it exists.
    virtual void replaceFile(const QString &source, const QString &target) = 0;
    virtual void removeFile(const QString &path) = 0;
    // Opens path for appending (creating it when missing) and takes an exclusive lock
    // without waiting; a lock held elsewhere fails at once.
    virtual std::unique_ptr<FileLock> lockExclusive(const QString &path) = 0;
};

// The real file system of this platform.
FileSystem &realFileSystem();

} // namespace brimlo
