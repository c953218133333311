#pragma once

#include <QString>

// True only when the file opens for reading and closes again: a folder, a
// file without read permission or a missing file all count as absent. Leaves
// nothing open and shows nothing.
bool FileExists(const QString& path);
