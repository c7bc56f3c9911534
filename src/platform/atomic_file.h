#pragma once
// Replacing a file so that readers, and a crash at any moment, see either the old content or
// the new content in full: write a temporary file beside the target, put it on disk, rename it.

#include "platform/file_system.h"

namespace brimlo {

// target + "." + processId in decimal + ".tmp".
QString temporaryPathFor(const QString &targetPath, qint64 processId);

// Writes bytes through the temporary file of this process: write, flush, sync, close, then one
// rename over targetPath. On any failure the temporary file is removed when it exists and the
// FileSystemError propagates; the target is left as it was.
void writeFileAtomically(FileSystem &fileSystem, const QString &targetPath, const QByteArray &bytes,
                         FileAccess access = FileAccess::ownerAndOthers);

// Removes the temporary files of targetPath that writers which no longer run left behind (a
// crash between create and rename). Errors are ignored: a leftover costs only disk space.
void removeStaleTemporaryFiles(FileSystem &fileSystem, const QString &targetPath);

} // namespace brimlo
