#pragma once
// The file operations the local stores need, behind one interface so tests can make any
// single step fail. Every failing call raises FileSystemError.

#include "platform/file_system_error.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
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

    // True for any entry at path, a dangling link included.
    virtual bool exists(const QString &path) = 0;
    // Creates path with its parents; path itself ends up readable by its owner only.
    virtual void createDirectories(const QString &path) = 0;
    // Size of the regular file at path; anything else (directory, link, FIFO, device) fails.
    virtual qint64 fileSize(const QString &path) = 0;
    // At most maxBytes + 1 bytes, so a caller can tell a file that is over its limit. Only a
    // regular file is read: a link, FIFO or device at path fails at once instead of blocking.
    virtual QByteArray readFile(const QString &path, qint64 maxBytes) = 0;
    // Creates a new file for writing; never follows a link at path and never writes into a file
    // that was already there (one left at path is removed first).
    virtual std::unique_ptr<OutputFile> createFile(const QString &path, FileAccess access) = 0;
    // One rename that replaces target when it exists.
    virtual void replaceFile(const QString &source, const QString &target) = 0;
    virtual void removeFile(const QString &path) = 0;
    // Names of the entries in directory; empty when it does not exist.
    virtual QStringList listDirectory(const QString &directory) = 0;
    // Opens path for appending (creating it when missing) and takes an exclusive lock
    // without waiting; a lock held elsewhere fails at once.
    virtual std::unique_ptr<FileLock> lockExclusive(const QString &path) = 0;
};

// The real file system of this platform.
FileSystem &realFileSystem();

// Whether a process with this id runs now (on this machine, as any user).
bool processIsRunning(qint64 processId);

} // namespace brimlo
