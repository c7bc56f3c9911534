#include "platform/atomic_file.h"

#include <QCoreApplication>

namespace brimlo {

QString temporaryPathFor(const QString &targetPath, qint64 processId) {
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
        throw;
    }
}

} // namespace brimlo
