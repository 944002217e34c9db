#pragma once
// The installation root, the writable runtime folders and the read-only
// resources.
#include <QString>

namespace ravelk::paths {

struct RuntimeDirs {
    QString root, config, logdata, var;
};

// True for a packaged release (the executable in its installation folder),
// false for a development build run from its build tree.
bool is_packaged_release();
// The installation root: the executable's folder (links resolved) for a
// packaged release, the source tree's top folder for a development build.
QString app_root();
// Creates config/, logdata/ and var/ under the root (with parents; an existing
// folder is no error); throws IoError naming the folder on failure.
RuntimeDirs ensure_runtime_dirs();
// Location of a read-only resource (":/<relative>" inside the executable).
QString resource_path(const QString &relative);

// Tests point the root at a temporary folder; an empty text restores the default.
void override_root(const QString &root, bool packaged = false);

} // namespace ravelk::paths
