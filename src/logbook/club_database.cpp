/*
 * Loads the club list and repairs where its files live on the way. Each load first moves copies
 * found in the root folder into config/ and fills gaps there from defaults, then picks the list
 * path, parses the CSV row by row and last attaches the check date. A failed migration is logged
 * and the read goes on; an unreadable list comes back empty with the problem flag set. The
 * metadata path is chosen together with the list path, and its date is used only if its hash
 * matches the list bytes.
 */
#include "logbook/club_database.h"

#include "core/diagnostics.h"
#include "core/error.h"
#include "core/json.h"
#include "core/paths.h"
#include "logbook/log_files.h"
#include "logbook/resources.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <fcntl.h>
#include <sys/stat.h>

namespace ravelk {
namespace {

namespace lf = log_files;

// The list comes before its metadata in both migration loops, so a throw on the list leaves the
// root metadata unmoved too.
const char *const NAMES[] = {"club_db.csv", "club_db_meta.json"};

// lstat does not follow links, so a symbolic link gives false, as do a folder and a missing path.
bool regular_not_link(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

QString default_resource(const char *name)
{
    return paths::resource_path(QStringLiteral("ravelk/data/") + QLatin1String(name));
}

// Copies a file's bytes and its access and modification times.
void copy_with_times(const QString &from, const QByteArray &bytes, const QString &to)
{
    lf::write_exclusive(to, bytes);
    struct stat st {};
    if (::stat(QFile::encodeName(from).constData(), &st) == 0) {
        // Access time first, then modification time, as utimensat expects. Its result is ignored:
        // a copy whose times could not be set still counts as a good copy.
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::utimensat(AT_FDCWD, QFile::encodeName(to).constData(), times, 0);
    }
}

// Reads the file back and compares every byte. Migration calls it on the temporary file before the
// replace and on the target after it.
void verify(const QString &path, const QByteArray &expected)
{
    if (lf::read_all(path) != expected)
        throw IoError(QStringLiteral("club migration verification"), path);
}

// RFC 4180 rows: comma-separated, double quotes around a field that holds
// commas, quotes (doubled) or line ends. Throws ValueError for a quoted
// field left open at the end.
std::vector<QStringList> read_csv(const QString &text)
{
    // A character-by-character state machine. in_quotes is true between the quotes; quoted stays
    // true until the field ends, so a closed empty field still counts as present. The line a,"b
    // ""c"", d" gives the two fields a and b "c", d.
    std::vector<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false, in_quotes = false, row_has_data = false;
    const auto end_field = [&] {
        row << field;
        field.clear();
        quoted = false;
    };
    // A blank line yields one empty field and is dropped. A line holding just "" sets row_has_data
    // and is kept.
    const auto end_row = [&] {
        end_field();
        if (row_has_data || row.size() > 1 || !row.front().isEmpty())
            rows.push_back(row);
        row.clear();
        row_has_data = false;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (in_quotes) {
            if (c == u'"') {
                if (i + 1 < text.size() && text[i + 1] == u'"') {
                    field += u'"';
                    ++i;
                } else {
                    in_quotes = false;
                }
            } else {
                field += c;
            }
            continue;
        }
        // A quote opens a quoted field only at the field's start. Elsewhere it is plain text: ab"c
        // stays ab"c, and text after a closing quote is appended, so "ab"c gives abc.
        if (c == u'"' && field.isEmpty() && !quoted) {
            in_quotes = quoted = row_has_data = true;
        } else if (c == u',') {
            end_field();
            row_has_data = true;
        } else if (c == u'\r' || c == u'\n') {
            // CR LF is one line end; a lone CR or a lone LF also ends the row.
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            end_row();
        } else {
            field += c;
        }
    }
    if (in_quotes)
        throw ValueError(QStringLiteral("unexpected end of data"));
    // Flushes a last row without a line end. "a," gives two fields, a and an empty one; after a
    // final line end nothing is pending and no row is added.
    if (!field.isEmpty() || !row.isEmpty() || quoted)
        end_row();
    return rows;
}

QString decode(const QByteArray &bytes)
{
    const std::u32string text = lf::decode_file_text(bytes);
    return QString::fromUcs4(text.data(), qsizetype(text.size()));
}

} // namespace

// Two passes: the first moves root copies in, the second seeds what config/ still lacks. The order
// matters, since a default seeded first would be set aside as if it were a differing user copy.
void migrate_clubs(const QString &root_dir)
{
    const QDir root(root_dir);
    const QString config = root.filePath(QStringLiteral("config"));
    lf::make_dirs(config);
    for (const char *name : NAMES) {
        const QString source = root.filePath(QLatin1String(name));
        if (!regular_not_link(source))
            continue;
        const QByteArray bytes = lf::read_all(source);
        const QString target = QDir(config).filePath(QLatin1String(name));
        if (QFileInfo::exists(target)) {
            const QByteArray current = lf::read_all(target);
            if (current != bytes) {
                // The suffix comes from the content being set aside, so a repeated run over the
                // same content finds the copy already there and does not write another.
                const QString kept =
                    target + QStringLiteral(".pre-128-") + lf::sha256_hex(current).left(12);
                if (!QFileInfo::exists(kept))
                    copy_with_times(target, current, kept);
            }
        }
        // The temporary file lies in the target's own folder, so the replace does not cross
        // folders.
        QString temp = lf::write_temp(config, QStringLiteral(".club-"), QString(), bytes);
        try {
            verify(temp, bytes);
            lf::replace(temp, target);
            // An empty name marks the temporary file as consumed, so the handler has nothing to
            // delete if the second verify throws.
            temp.clear();
            verify(target, bytes);
        } catch (...) {
            if (!temp.isEmpty())
                QFile::remove(temp);
            throw;
        }
        // Reached only after both verifies passed; until then a failure leaves the root copy for
        // the next run.
        lf::remove_file(source);
        diagnostics::event("settings", QStringLiteral("Migrated ") + QLatin1String(name) + QStringLiteral(" to config/"));
    }
    for (const char *name : NAMES) {
        const QString target = QDir(config).filePath(QLatin1String(name));
        // exists() follows links and is false for a dangling one, so the link test keeps such a
        // link from being treated as a missing file.
        if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
            continue;
        QByteArray bytes;
        try {
            bytes = logbook_data::read(default_resource(name));
        } catch (const IoError &) {
            continue; // no default travels with this build
        }
        lf::write_exclusive(target, bytes);
    }
}

static ClubList read_clubs(const QString &root_arg)
{
    const QString root_dir = root_arg.isEmpty() ? paths::app_root() : root_arg;
    const QDir root(root_dir);
    try {
        migrate_clubs(root_dir);
    } catch (const Error &e) {
        // Error derives from std::exception, so it must be caught first for its own text to reach
        // the log.
        diagnostics::event("settings", QStringLiteral("Club migration failed; original retained"), e.text());
    } catch (const std::exception &e) {
        diagnostics::event("settings", QStringLiteral("Club migration failed; original retained"),
                           QString::fromLocal8Bit(e.what()));
    }

    // The list in use.
    QString list = root.filePath(QStringLiteral("club_db.csv"));
    QString meta;
    // A regular file still in the root means its move did not complete. It takes precedence over
    // config/, together with the root metadata.
    if (regular_not_link(list)) {
        meta = root.filePath(QStringLiteral("club_db_meta.json"));
    } else {
        list = root.filePath(QStringLiteral("config/club_db.csv"));
        meta = root.filePath(QStringLiteral("config/club_db_meta.json"));
        // The list may still be absent here, for example when seeding failed; the default is then
        // read in place.
        if (!QFileInfo::exists(list)) {
            list = default_resource("club_db.csv");
            meta = default_resource("club_db_meta.json");
        }
    }

    ClubList result;
    QByteArray bytes;
    try {
        bytes = logbook_data::read(list);
        const std::vector<QStringList> rows = read_csv(decode(bytes));
        const QStringList header = rows.empty() ? QStringList() : rows.front();
        // Names must match exactly, and the last of several equal headers wins.
        const qsizetype number_at = header.lastIndexOf(QStringLiteral("number"));
        const qsizetype name_at = header.lastIndexOf(QStringLiteral("name"));
        if (number_at < 0 || name_at < 0)
            throw ValueError(QStringLiteral("the header lacks number or name"));
        // Groups of letters and digits joined by single hyphens: 13-1-2 passes, 13--1 and -13 do
        // not.
        static const QRegularExpression valid_number(QStringLiteral("^[A-Za-z0-9]+(?:-[A-Za-z0-9]+)*$"));
        QSet<QString> taken;
        int skipped = 0;
        for (size_t i = 1; i < rows.size(); ++i) {
            // value() gives an empty string past the end of a short row, so such a row is skipped
            // rather than read out of range. Of rows with the same number, the first valid one
            // stays.
            const QString number = rows[i].value(number_at).trimmed();
            const QString name = rows[i].value(name_at).trimmed();
            if (!valid_number.match(number).hasMatch() || name.isEmpty() || taken.contains(number)) {
                ++skipped;
                continue;
            }
            taken.insert(number);
            result.rows.emplace_back(number, name);
        }
        // Skipped rows raise the flag but the good rows are still returned.
        if (skipped > 0) {
            result.problem = true;
            diagnostics::event("settings", QStringLiteral("Club list rows skipped: %1 in %2").arg(skipped).arg(list));
        }
    } catch (const std::exception &e) {
        const QString why = dynamic_cast<const Error *>(&e) ? static_cast<const Error &>(e).text()
                                                            : QString::fromLocal8Bit(e.what());
        diagnostics::event("settings", QStringLiteral("Club list could not be read: ") + list, why);
        return ClubList{{}, QString(), true};
    }

    // The check date applies only to the very bytes that were checked.
    try {
        // The hash is taken over the raw bytes read above, not the decoded text. An edited list
        // therefore stays usable and merely loses its date, as it does when the metadata is
        // missing or malformed.
        const QByteArray meta_bytes = logbook_data::read(meta);
        const std::u32string text = lf::decode_file_text(meta_bytes);
        const Json doc = Json::parse(lf::encode_utf8(text).toStdString());
        if (doc.is_object() && doc.contains("sha256") && doc["sha256"].is_string() &&
            QString::fromStdString(doc["sha256"].get<std::string>()) == lf::sha256_hex(bytes)) {
            if (doc.contains("checked_at") && doc["checked_at"].is_string())
                result.checked_at = QString::fromStdString(doc["checked_at"].get<std::string>());
        }
    } catch (const std::exception &) {
        // No date.
    }
    return result;
}

ClubList load_clubs(const QString &root_arg)
{
    return diagnostics::trace("settings", QStringLiteral("ravelk.club_database.load_clubs"),
                              [&] { return read_clubs(root_arg); });
}

} // namespace ravelk
