#pragma once
// The restarted program's half of the update handshake, and the one-line
// JSON form the update request and the restart receipt are written in.
#include "core/json.h"

#include <QString>

namespace ravelk::updater {

// One line: ", " between items, ": " after keys, non-ASCII escaped.
QString one_line_json(const Json &value);

// Takes RAVELK_RESTART_TOKEN out of the environment; when it was 32
// lowercase hexadecimal digits, writes var/restart-ready.json = {token,
// version, pid} through var/restart-ready.tmp. Throws IoError.
void report_startup(const QString &root);

} // namespace ravelk::updater
