#pragma once
// The running program's side of an update: a stage folder with its own copy
// of the chosen ZIP and the request, and the start of the helper.
#include <QString>

namespace ravelk::updater {

// Under the storage lease (up to 60 s): creates var/updates/<id>/, copies
// the ZIP in as release.zip, inspects the copy, and writes request.json.
// Returns the stage folder; on failure the stage is removed and the error
// passed on.
QString prepare_update(const QString &zip_path, const QString &root, const QString &current_version);

// Copies the running program into the stage as the helper and starts it
// with --apply-update <stage> <root> <this pid>; does not wait for it.
void launch_updater(const QString &stage, const QString &root);

} // namespace ravelk::updater
