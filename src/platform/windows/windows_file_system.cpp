// The real file system on Windows: Win32 handles for writing, FlushFileBuffers for durability,
// MoveFileExW for the replacing move and LockFileEx for the exclusive lock.

#include "platform/file_system.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

#include <windows.h>

namespace brimlo {

namespace {

// Converts forward slashes to backslashes and gives the wide string that the W-suffixed Win32
// calls take.
std::wstring nativePath(const QString &path) { return QDir::toNativeSeparators(path).toStdWString(); }

// Builds "<action> <path>: <system text>" from a Win32 error code, with the system message trimmed
// of surrounding whitespace. Callers pass GetLastError straight after the call that failed, before
// anything else can change it.
FileSystemError windowsError(const QString &action, const QString &path, DWORD code) {
    return FileSystemError(action + QLatin1Char(' ') + path + QStringLiteral(": ")
                           + QString::fromStdString(std::system_category().message(int(code))).trimmed());
}

// Owns one Win32 handle, which open() acquires and close() or the destructor releases. write, sync
// and close assume that open() succeeded.
class WindowsOutputFile final : public OutputFile {
public:
    explicit WindowsOutputFile(QString path) : m_path(std::move(path)) {}
    ~WindowsOutputFile() override {
        if (m_handle != INVALID_HANDLE_VALUE)
            CloseHandle(m_handle);
    }

    void open() {
        // CREATE_ALWAYS truncates an existing file. Share mode 0 keeps every other opener out
        // while this handle lives.
        m_handle = CreateFileW(nativePath(m_path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (m_handle == INVALID_HANDLE_VALUE)
            throw windowsError(QStringLiteral("cannot create"), m_path, GetLastError());
    }

    void write(const QByteArray &bytes) override {
        qsizetype offset = 0;
        while (offset < bytes.size()) {
            // Each WriteFile call writes at most 1 MiB (1 << 20 bytes), because it takes a DWORD
            // length. If each call completes fully, 3 MiB plus 5 bytes needs four calls. The
            // offset moves by the reported count, so a partial write resumes where it stopped.
            const DWORD chunk = DWORD(qMin<qsizetype>(bytes.size() - offset, 1 << 20));
            DWORD written = 0;
            if (!WriteFile(m_handle, bytes.constData() + offset, chunk, &written, nullptr))
                throw windowsError(QStringLiteral("cannot write"), m_path, GetLastError());
            offset += written;
        }
    }

    // WriteFile keeps no buffer of ours; the system's buffers are emptied by sync().
    void flush() override {}

    void sync() override {
        if (!FlushFileBuffers(m_handle))
            throw windowsError(QStringLiteral("cannot sync"), m_path, GetLastError());
    }

    void close() override {
        // The member is cleared before CloseHandle, so the destructor never closes the same handle
        // a second time, even when this call throws.
        const HANDLE handle = m_handle;
        m_handle = INVALID_HANDLE_VALUE;
        if (!CloseHandle(handle))
            throw windowsError(QStringLiteral("cannot close"), m_path, GetLastError());
    }

private:
    QString m_path;
    HANDLE m_handle = INVALID_HANDLE_VALUE;
};

// Holds the locked handle. The lock lasts exactly as long as this object, because closing the
// handle in the destructor releases it.
class WindowsFileLock final : public FileLock {
public:
    explicit WindowsFileLock(HANDLE handle) : m_handle(handle) {}
    ~WindowsFileLock() override { CloseHandle(m_handle); }

private:
    HANDLE m_handle;
};

class WindowsFileSystem final : public FileSystem {
public:
    bool exists(const QString &path) override {
        // Any readable attributes count, so a directory also exists.
        return GetFileAttributesW(nativePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
    }

    void createDirectories(const QString &path) override {
        std::error_code error;
        // Creates missing parents as well, and directories that already exist are not an error.
        std::filesystem::create_directories(std::filesystem::path(nativePath(path)), error);
        if (error)
            throw FileSystemError(QStringLiteral("cannot create directory ") + path + QStringLiteral(": ")
                                  + QString::fromStdString(error.message()));
    }

    qint64 fileSize(const QString &path) override {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (!GetFileAttributesExW(nativePath(path).c_str(), GetFileExInfoStandard, &data))
            throw windowsError(QStringLiteral("cannot inspect"), path, GetLastError());
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            throw windowsError(QStringLiteral("cannot read"), path, ERROR_DIRECTORY);
        // Joins the two 32-bit halves: high 1 and low 5 give 4294967301.
        return (qint64(data.nFileSizeHigh) << 32) | qint64(data.nFileSizeLow);
    }

    QByteArray readFile(const QString &path, qint64 maxBytes) override {
        const DWORD attributes = GetFileAttributesW(nativePath(path).c_str());
        // Directories, reparse points and devices are refused up front. A path whose attributes
        // cannot be read falls through to QFile, whose open then reports the failure.
        if (attributes != INVALID_FILE_ATTRIBUTES
            && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)))
            throw FileSystemError(QStringLiteral("cannot read ") + path + QStringLiteral(": not a regular file"));
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw FileSystemError(QStringLiteral("cannot open ") + path + QStringLiteral(": ") + file.errorString());
        // Asks for one byte past the limit, so a caller can spot an oversized file by a result
        // longer than maxBytes.
        QByteArray bytes = file.read(maxBytes + 1);
        if (file.error() != QFileDevice::NoError)
            throw FileSystemError(QStringLiteral("cannot read ") + path + QStringLiteral(": ") + file.errorString());
        return bytes;
    }

    // The data directory lives in the user's profile, whose ACL already keeps other users out.
    std::unique_ptr<OutputFile> createFile(const QString &path, FileAccess) override {
        auto file = std::make_unique<WindowsOutputFile>(path);
        file->open();
        return file;
    }

    void replaceFile(const QString &source, const QString &target) override {
        // The target is overwritten if it exists. MOVEFILE_WRITE_THROUGH makes the call return
        // only once the move has been flushed to disk.
        if (!MoveFileExW(nativePath(source).c_str(), nativePath(target).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            throw windowsError(QStringLiteral("cannot replace"), target, GetLastError());
    }

    void removeFile(const QString &path) override {
        if (!DeleteFileW(nativePath(path).c_str()))
            throw windowsError(QStringLiteral("cannot delete"), path, GetLastError());
    }

    QStringList listDirectory(const QString &directory) override {
        // Returns names only, including hidden and system entries, without "." and "..".
        return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    std::unique_ptr<FileLock> lockExclusive(const QString &path) override {
        // OPEN_ALWAYS creates the lock file when it is missing. Full sharing lets other processes
        // open it; the exclusion comes from the byte-range lock below.
        const HANDLE handle =
            CreateFileW(nativePath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            throw windowsError(QStringLiteral("cannot open"), path, GetLastError());
        OVERLAPPED whole{};
        // Locks from offset 0 (the zeroed OVERLAPPED) over the largest range, MAXDWORD in both
        // halves. LOCKFILE_FAIL_IMMEDIATELY makes a lock held elsewhere throw here instead of
        // waiting. The error is saved before CloseHandle can overwrite it.
        if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
            const DWORD error = GetLastError();
            CloseHandle(handle);
            throw windowsError(QStringLiteral("cannot lock"), path, error);
        }
        return std::make_unique<WindowsFileLock>(handle);
    }
};

} // namespace

bool processIsRunning(qint64 processId) {
    // Asks only for SYNCHRONIZE, which is what the wait below needs. A process that exists but
    // denies that access counts as running; any other failure to open counts as gone.
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(processId));
    if (!process)
        return GetLastError() == ERROR_ACCESS_DENIED;
    // A zero timeout only polls: WAIT_TIMEOUT means the process object is not yet signalled, so
    // the process has not exited.
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

FileSystem &realFileSystem() {
    // A single instance, created on the first call.
    static WindowsFileSystem fileSystem;
    return fileSystem;
}

} // namespace brimlo
