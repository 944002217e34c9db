#pragma once
// The release ZIP: its version texts, the release manifest and the install
// list, and the one inspection that must accept a ZIP before anything of it
// is used.
#include "core/error.h"
#include "core/json.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

namespace ravelk::updater {

// What a release looks like on the platform the program was built for.
struct ReleaseProfile {
    QString platform;        // the manifest's "platform"
    QString executable;      // the program file at the top of the installation
    QByteArray magic;        // the executable's first bytes
    QString helper;          // the helper copy's file name in a stage
    QStringList hamlib_required;
};
// The profile of this build.
const ReleaseProfile &release_profile();
// The Windows profile (for tests of the rules as they stand there).
const ReleaseProfile &windows_profile();

// The catalogue keys of the texts that name the release a profile accepts:
// the explanation before an update (filled with {version}) and the note shown
// when the program runs outside an installed release.
struct ReleaseTexts {
    const char *explanation;
    const char *not_installed;
};
ReleaseTexts release_texts(const ReleaseProfile &profile = release_profile());

inline constexpr char MANIFEST[] = "var/ravelk-release.json";
inline constexpr char VERSIONUP[] = "var/versionup.json";
inline constexpr qint64 MAX_BYTES = 536870912;
inline constexpr int MAX_ENTRIES = 64;
inline constexpr qint64 MAX_JSON_BYTES = 16384;
inline constexpr int MAX_FILES = 48;

// (major, fraction padded to six digits). Throws ValueError
// "バージョン形式が不正です" for any other text.
std::pair<int, int> version_key(const QString &text);
std::pair<int, int> version_key(const Json &value);

// SHA-256 of a file as 64 lowercase hexadecimal digits, read in blocks of
// 1 MiB. Throws IoError.
QString sha256(const QString &path);

// Checks a release ZIP. installed_root may be empty; a ZIP of the running
// version then cannot be accepted. Returns every manifest key plus "prefix"
// and "repair". Throws ValueError with the refusal's source text (an
// IoError when an installed file cannot be read in the repair check).
Json inspect_zip(const QString &path, const QString &current_version, const QString &installed_root,
                 const ReleaseProfile &profile = release_profile());

// Writes the entries prefix + name of the ZIP, for each of names, to
// dest/name (folders created, an existing file replaced). The program file
// gets the executable mode. Throws IoError with the reader's error.
void extract_files(const QString &zip, const QString &prefix, const QStringList &names, const QString &dest,
                   const ReleaseProfile &profile = release_profile());

// The name rules, exposed for their own tests: true when safe.
bool safe_name(const QString &name);
// Throws ValueError unless name is a release name (settings, logs and
// runtime data refused).
void validate_release_name(const QString &name);

} // namespace ravelk::updater
