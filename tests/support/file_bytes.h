#pragma once
// Reading and planting file contents directly, to set up and inspect what the file code left
// on disk.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTest>

namespace brimlo::testing {

// The file's bytes, or empty when it cannot be read.
inline QByteArray readAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Plants bytes at path, making its folder when missing.
inline void writePlain(const QString &path, const QByteArray &bytes) {
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Temporary files a replacement left behind in directory.
inline QStringList leftovers(const QString &directory) {
    return QDir(directory).entryList({QStringLiteral("*.tmp")}, QDir::Files);
}

} // namespace brimlo::testing
