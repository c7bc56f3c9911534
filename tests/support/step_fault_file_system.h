#pragma once
// A file system that passes every call to the real one but counts the steps that change the
// disk and can fail at one chosen step: by raising FileSystemError, or by ending the process
// on the spot as a crash would. Writes count as two steps (each half of the bytes), so a crash
// can also leave a partly written file behind.

#include "platform/file_system.h"

#include <QStringList>
#include <unistd.h>

namespace brimlo::testing {

class StepFaultFileSystem final : public FileSystem {
public:
    enum class Fault { raise, crash };

    explicit StepFaultFileSystem(FileSystem &real = realFileSystem()) : m_real(real) {}

    // Fails at the step with this zero-based number; -1 never fails.
    void failAt(int step, Fault fault = Fault::raise) {
        m_failAt = step;
        m_fault = fault;
    }
    int stepCount() const { return m_steps.size(); }
    const QStringList &steps() const { return m_steps; }

    bool exists(const QString &path) override { return m_real.exists(path); }
    void createDirectories(const QString &path) override {
        step(QStringLiteral("createDirectories"));
        m_real.createDirectories(path);
    }
    qint64 fileSize(const QString &path) override { return m_real.fileSize(path); }
    QByteArray readFile(const QString &path, qint64 maxBytes) override { return m_real.readFile(path, maxBytes); }
    std::unique_ptr<OutputFile> createFile(const QString &path, FileAccess access) override {
        step(QStringLiteral("createFile"));
        return std::make_unique<File>(*this, m_real.createFile(path, access));
    }
    void replaceFile(const QString &source, const QString &target) override {
        step(QStringLiteral("replaceFile"));
        m_real.replaceFile(source, target);
    }
    void removeFile(const QString &path) override { m_real.removeFile(path); }
    QStringList listDirectory(const QString &directory) override { return m_real.listDirectory(directory); }
    std::unique_ptr<FileLock> lockExclusive(const QString &path) override {
        step(QStringLiteral("lockExclusive"));
        return m_real.lockExclusive(path);
    }

private:
    class File final : public OutputFile {
    public:
        File(StepFaultFileSystem &owner, std::unique_ptr<OutputFile> real) : m_owner(owner), m_real(std::move(real)) {}
        void write(const QByteArray &bytes) override {
            const qsizetype half = bytes.size() / 2;
            m_owner.step(QStringLiteral("write first half"));
            m_real->write(bytes.left(half));
            m_real->flush(); // so a crash after this point leaves the half on disk
            m_owner.step(QStringLiteral("write second half"));
            m_real->write(bytes.mid(half));
        }
        void flush() override {
            m_owner.step(QStringLiteral("flush"));
            m_real->flush();
        }
        void sync() override {
            m_owner.step(QStringLiteral("sync"));
            m_real->sync();
        }
        void close() override {
            m_owner.step(QStringLiteral("close"));
            m_real->close();
        }

    private:
        StepFaultFileSystem &m_owner;
        std::unique_ptr<OutputFile> m_real;
    };

    void step(const QString &name) {
        const int number = m_steps.size();
        m_steps.append(name);
        if (number != m_failAt)
            return;
        if (m_fault == Fault::crash)
            ::_exit(0);
        throw FileSystemError(QStringLiteral("injected failure at ") + name);
    }

    FileSystem &m_real;
    QStringList m_steps;
    int m_failAt = -1;
    Fault m_fault = Fault::raise;
};

} // namespace brimlo::testing
