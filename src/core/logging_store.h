#pragma once
// The daily transcript: one append-only text file per JST day under
// logdata/, holding everything received, sent and logged.
#include <QDateTime>
#include <QString>
#include <optional>

namespace ravelk {

class TranscriptLogger {
public:
    // `log_dir` empty: logdata/ under the installation root. The folder is
    // created when missing; throws IoError when it cannot be.
    explicit TranscriptLogger(const QString &log_dir = {});

    const QString &directory() const { return dir_; }

    // The transcript for the JST date of `now` (a time without a zone counts
    // as JST); none means the current time.
    QString path_for(const std::optional<QDateTime> &now = std::nullopt) const;
    // That path, after creating the file holding only the byte-order mark
    // when it does not exist. Throws IoError.
    QString ensure_file(const std::optional<QDateTime> &now = std::nullopt) const;
    // Appends "YYYY-MM-DD HH:MM:SS | content" (JST, trailing white space of
    // the content removed, CR LF) and returns the path written. A new file
    // starts with the byte-order mark. Throws IoError.
    QString append(const QString &content, const std::optional<QDateTime> &now = std::nullopt) const;

private:
    QDateTime jst_time(const std::optional<QDateTime> &now) const;
    QString dir_;
};

} // namespace ravelk
