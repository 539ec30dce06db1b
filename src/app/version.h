// SPDX-License-Identifier: MIT
#ifndef VERSION_H
#define VERSION_H

#include <QString>

namespace panel {

/// The version shown in the About box: the first line of each file, trimmed,
/// joined by "."; "Unknown" when either file is missing or blank.
QString versionFromFiles(const QString &versionPath, const QString &buildPath);

} // namespace panel

#endif
