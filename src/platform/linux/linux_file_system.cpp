// The real file system on Linux: QFile for data, fsync for durability, rename(2) for the
// replacing move and flock(2) for the exclusive lock.

#include "platform/file_system.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brimlo {

namespace {

// Converts a path to the local 8-bit encoding the system calls take.
QByteArray nativePath(const QString &path) { return QFile::encodeName(path); }

FileSystemError qtFileError(const QString &action, const QFile &file) {
    return FileSystemError(action + QLatin1Char(' ') + file.fileName() + QStringLiteral(": ") + file.errorString());
}

// Writes through a descriptor made by open(), with QFile's buffering on top; once attached, the
// QFile closes the descriptor.
class LinuxOutputFile final : public OutputFile {
public:
    explicit LinuxOutputFile(const QString &path) : m_path(path) {}

    void open(FileAccess access) {
        // ownerOnly gives 0600 and ownerAndOthers 0644, which the process umask can only narrow.
        const mode_t mode = access == FileAccess::ownerOnly ? 0600 : 0644;
        const QByteArray path = nativePath(m_path);
        // O_EXCL | O_NOFOLLOW: a link or file planted at our temporary name is never written
        // through. A name left by a crashed writer is removed (unlink removes a link, not its target).
        int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        // Only EEXIST leads to one unlink and one retry; any other failure, or a name taken again
        // after the unlink, ends in the throw below.
        if (fd < 0 && errno == EEXIST && ::unlink(path.constData()) == 0)
            fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0)
            throw FileSystemError::fromErrno(QStringLiteral("cannot create"), m_path, errno);
        m_file.setFileName(m_path);
        if (!m_file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            throw qtFileError(QStringLiteral("cannot open"), m_file);
        }
    }

    void write(const QByteArray &bytes) override {
        // A short write counts as a failure, so a partly written buffer is reported rather than
        // accepted.
        if (m_file.write(bytes) != bytes.size())
            throw qtFileError(QStringLiteral("cannot write"), m_file);
    }

    void flush() override {
        if (!m_file.flush())
            throw qtFileError(QStringLiteral("cannot flush"), m_file);
    }

    void sync() override {
        // fsync reaches only what the descriptor already holds; bytes still in QFile's buffer need
        // flush first, so the order is write, flush, sync, close.
        if (::fsync(m_file.handle()) != 0)
            throw FileSystemError::fromErrno(QStringLiteral("cannot sync"), m_path, errno);
    }

    void close() override {
        // QFile::close flushes what is left, so a write error that shows only then is caught
        // through error().
        m_file.close();
        if (m_file.error() != QFileDevice::NoError)
            throw qtFileError(QStringLiteral("cannot close"), m_file);
    }

private:
    QString m_path;
    QFile m_file;
};

// Makes a finished rename survive a power loss; the rename itself already succeeded, so a
// failure here changes nothing a reader could see.
void syncDirectoryOf(const QString &path) {
    // O_DIRECTORY makes the open fail on a non-directory; any open or fsync failure returns
    // quietly.
    const int fd = ::open(nativePath(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

FileSystemError notRegularFile(const QString &path) {
    return FileSystemError(QStringLiteral("cannot read ") + path + QStringLiteral(": not a regular file"));
}

// Owns the descriptor that flock locked; the lock lasts as long as this object.
class LinuxFileLock final : public FileLock {
public:
    explicit LinuxFileLock(int fd) : m_fd(fd) {}
    ~LinuxFileLock() override { ::close(m_fd); }

private:
    int m_fd;
};

class LinuxFileSystem final : public FileSystem {
public:
    bool exists(const QString &path) override {
        struct stat info {};
        return ::lstat(nativePath(path).constData(), &info) == 0;
    }

    void createDirectories(const QString &path) override {
        // Parents come from std::filesystem with default modes; only the last component is created
        // here with 0700.
        const std::filesystem::path directory(nativePath(path).toStdString());
        std::error_code error;
        std::filesystem::create_directories(directory.parent_path(), error);
        if (error)
            throw FileSystemError(QStringLiteral("cannot create directory ") + path + QStringLiteral(": ")
                                  + QString::fromLocal8Bit(error.message().c_str()));
        const QByteArray native = nativePath(path);
        // EEXIST is accepted because the entry may already be there; the lstat below checks what
        // it is.
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            throw FileSystemError::fromErrno(QStringLiteral("cannot create directory"), path, errno);
        struct stat info {};
        // lstat, not stat: a link at path is not followed, so even a link to a directory fails the
        // check below.
        if (::lstat(native.constData(), &info) != 0)
            throw FileSystemError::fromErrno(QStringLiteral("cannot inspect"), path, errno);
        // A link or file at path fails here with ENOTDIR. Past this check only a directory owned
        // by the effective user is narrowed: mode 0755 gives 0755 & 077 = 055, so it is set to
        // 0700; one owned by another user keeps its mode.
        if (!S_ISDIR(info.st_mode))
            throw FileSystemError::fromErrno(QStringLiteral("cannot use directory"), path, ENOTDIR);
        // A directory made by an older build, or by a umask that shares it, is narrowed to its owner.
        if (info.st_uid == ::geteuid() && (info.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0)
            throw FileSystemError::fromErrno(QStringLiteral("cannot restrict"), path, errno);
    }

    qint64 fileSize(const QString &path) override {
        struct stat info {};
        // lstat, so a link fails as not a regular file instead of reporting the size of its
        // target.
        if (::lstat(nativePath(path).constData(), &info) != 0)
            throw FileSystemError::fromErrno(QStringLiteral("cannot inspect"), path, errno);
        // A directory gets its own EISDIR reason; every other non-regular type gets the generic
        // message.
        if (S_ISDIR(info.st_mode))
            throw FileSystemError::fromErrno(QStringLiteral("cannot read"), path, EISDIR);
        if (!S_ISREG(info.st_mode))
            throw notRegularFile(path);
        return info.st_size;
    }

    QByteArray readFile(const QString &path, qint64 maxBytes) override {
        // O_NONBLOCK so a FIFO planted at path cannot hold the open; the type is checked on the
        // descriptor itself, so nothing can be swapped in between the check and the read.
        const int fd = ::open(nativePath(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        // O_NOFOLLOW makes a link as the last component fail with ELOOP, reported as not a regular
        // file.
        if (fd < 0 && errno == ELOOP)
            throw notRegularFile(path);
        if (fd < 0)
            throw FileSystemError::fromErrno(QStringLiteral("cannot open"), path, errno);
        struct stat info {};
        // A failed fstat is reported the same way as a wrong type.
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(fd);
            throw notRegularFile(path);
        }
        QFile file;
        // Once this open succeeds the QFile closes the descriptor when it goes out of scope, on
        // the throw below as well.
        if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            throw qtFileError(QStringLiteral("cannot open"), file);
        }
        // Example: with maxBytes 1024 up to 1025 bytes come back; a result of 1025 tells the
        // caller the file is over its limit, anything shorter is the whole file.
        QByteArray bytes = file.read(maxBytes + 1);
        if (file.error() != QFileDevice::NoError)
            throw qtFileError(QStringLiteral("cannot read"), file);
        return bytes;
    }

    std::unique_ptr<OutputFile> createFile(const QString &path, FileAccess access) override {
        // Built first and opened second, so a throw from open destroys the object through the
        // unique_ptr.
        auto file = std::make_unique<LinuxOutputFile>(path);
        file->open(access);
        return file;
    }

    void replaceFile(const QString &source, const QString &target) override {
        // rename(2) replaces target in one step when both names are on the same file system; the
        // error names target.
        if (::rename(nativePath(source).constData(), nativePath(target).constData()) != 0)
            throw FileSystemError::fromErrno(QStringLiteral("cannot replace"), target, errno);
        // The directory is synced only after the rename succeeded.
        syncDirectoryOf(target);
    }

    void removeFile(const QString &path) override {
        // A missing file is an error (ENOENT), not a no-op.
        if (::unlink(nativePath(path).constData()) != 0)
            throw FileSystemError::fromErrno(QStringLiteral("cannot delete"), path, errno);
    }

    QStringList listDirectory(const QString &directory) override {
        // Hidden and system entries are included, . and .. are not; a missing directory yields an
        // empty list.
        return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    std::unique_ptr<FileLock> lockExclusive(const QString &path) override {
        // O_APPEND with O_CREAT never truncates an existing lock file; O_NOFOLLOW refuses a link
        // at path.
        const int fd = ::open(nativePath(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd < 0)
            throw FileSystemError::fromErrno(QStringLiteral("cannot open"), path, errno);
        // LOCK_NB makes a held lock fail at once with EWOULDBLOCK. Each call opens its own file
        // description, so a second lock on the same path fails even inside this process.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // errno is saved first because close may overwrite it.
            const int error = errno;
            ::close(fd);
            throw FileSystemError::fromErrno(QStringLiteral("cannot lock"), path, error);
        }
        // The lock takes over fd; destroying it closes fd and so releases the lock.
        return std::make_unique<LinuxFileLock>(fd);
    }
};

} // namespace

FileSystem &realFileSystem() {
    // One instance for the process, built on the first call; C++ makes that initialization
    // thread-safe.
    static LinuxFileSystem fileSystem;
    return fileSystem;
}

bool processIsRunning(qint64 processId) {
    // kill with signal 0 only checks for the process. Ids of 0 or below are refused because kill
    // takes them as the caller's process group or every process.
    if (processId <= 0)
        return false;
    // EPERM: it runs, as another user.
    return ::kill(static_cast<pid_t>(processId), 0) == 0 || errno == EPERM;
}

} // namespace brimlo
