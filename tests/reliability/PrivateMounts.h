#pragma once

#include <QString>

// File systems that refuse writes the way a site's disks do, also to root:
// a small tmpfs that fills up, a folder or a file bound read-only. They live
// in this process's own mount namespace, so they vanish with it and nobody
// else sees them. Needs the right to mount (root, or a capable container);
// enter() must run before the process starts any thread.
namespace PrivateMounts {

// True when this process now has a namespace of its own to mount in.
bool enter();
bool available();

// A tmpfs of the given size at dir (which must exist).
bool mountTmpfs(const QString& dir, qint64 bytes, QString* error = nullptr);
// dir or file bound onto itself read-only.
bool bindReadOnly(const QString& path, QString* error = nullptr);
bool unmount(const QString& path);

}  // namespace PrivateMounts
