#pragma once
// Deleting every ADIF log after a verified backup, against the list of
// files the user confirmed.
#include <QString>
#include <map>
#include <optional>

namespace ravelk {

// File name → SHA-256 of every *.adi directly in the log folder, in name
// order. Throws IoError v117.delete_changed for a link or a non-file.
using LogSnapshot = std::map<QString, QString>;
LogSnapshot snapshot(const QString &log_dir);

// Deletes the logs of expected (the snapshot the user confirmed) after a
// verified ZIP backup; returns the ZIP's path, or none for an empty
// expected. Transcripts, backups and lock files stay.
std::optional<QString> delete_all_qso_logs(const QString &log_dir, const LogSnapshot &expected);

} // namespace ravelk
