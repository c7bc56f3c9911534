#pragma once
// Path rules that differ by platform: how a file name joins a directory, and which
// directory texts count as absolute.

#include <QString>

namespace brimlo {

// directory + separator + fileName, with a backslash on Windows and a slash elsewhere.
QString joinPlatformPath(const QString &platform, const QString &directory, const QString &fileName);

// Windows: a drive path ("C:\", "C:/") or a UNC share ("\\server\share"); elsewhere: starts with "/".
bool isAbsolutePlatformPath(const QString &platform, const QString &text);

} // namespace brimlo
