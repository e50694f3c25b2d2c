#pragma once
#include <QString>

// Keeps names that come from a page inside the folder they are meant for.
namespace ContainedPath {

// `path`, absolute or relative to `folder`, as the canonical path of an
// existing file that lies inside `folder` both as written (after "." and
// ".." are resolved) and after symbolic links are followed. Empty for
// anything else: a missing file, the folder itself, a NUL in the name, a
// way out of the folder.
QString existingFile(const QString &folder, const QString &path);

} // namespace ContainedPath
