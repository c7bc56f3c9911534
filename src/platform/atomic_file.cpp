/*
 * Writes a file through a per-process temporary sibling that is then renamed over the target, and
 * clears temporaries left by writers that have stopped. Both functions derive the temporary name
 * the same way, target plus process id plus .tmp, and removeStaleTemporaryFiles depends on that
 * shape.
 */
#include "platform/atomic_file.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>

namespace brimlo {

QString temporaryPathFor(const QString &targetPath, qint64 processId) {
    // For example, "prefs.json" and process 4321 give "prefs.json.4321.tmp".
    return targetPath + QLatin1Char('.') + QString::number(processId) + QStringLiteral(".tmp");
}

void writeFileAtomically(FileSystem &fileSystem, const QString &targetPath, const QByteArray &bytes,
                         FileAccess access) {
    const QString temporaryPath = temporaryPathFor(targetPath, QCoreApplication::applicationPid());
    try {
        {
            std::unique_ptr<OutputFile> file = fileSystem.createFile(temporaryPath, access);
            file->write(bytes);
            file->flush();
            file->sync();
            file->close();
        }
        fileSystem.replaceFile(temporaryPath, targetPath);
    } catch (const FileSystemError &) {
        try {
            if (fileSystem.exists(temporaryPath))
                fileSystem.removeFile(temporaryPath);
        } catch (const FileSystemError &) {
            // The original failure is the one worth reporting.
        }
        // Rethrowing the first error, not any cleanup error, keeps the failure that matters.
        throw;
    }
}

} // namespace brimlo

namespace brimlo {

void removeStaleTemporaryFiles(FileSystem &fileSystem, const QString &targetPath) {
    const QFileInfo target(targetPath);
    // For "/data/prefs.json" this yields "/data/". For a bare "prefs.json" it is empty, so the
    // listing uses "." and the removal path is just the name.
    const QString directory = targetPath.left(targetPath.size() - target.fileName().size());
    const QRegularExpression pattern(QStringLiteral("^") + QRegularExpression::escape(target.fileName())
                                     + QStringLiteral("\\.([0-9]{1,10})\\.tmp$"));
    try {
        for (const QString &name : fileSystem.listDirectory(directory.isEmpty() ? QStringLiteral(".") : directory)) {
            const QRegularExpressionMatch match = pattern.match(name);
            if (!match.hasMatch())
                continue;
            const qint64 writer = match.captured(1).toLongLong();
            // Files of this process are always removed, while those of another process are kept
            // only if that process is still running.
            if (writer != QCoreApplication::applicationPid() && processIsRunning(writer))
                continue;
            try {
                fileSystem.removeFile(directory + name);
            } catch (const FileSystemError &) {
            }
        }
    } catch (const FileSystemError &) {
    }
}

} // namespace brimlo
