/*
 * Holds settings and macros as JSON trees and moves them between memory and two files. Loading
 * lays the stored settings over the defaults, reads the macros, repairs the profiles, then runs
 * the section and interface checks. Per-profile sections exist twice: the top-level copy is the
 * working one, and it is copied into the active profile's record before a save or a change of
 * profile. A file that cannot be used is flagged at load and renamed at the next save instead of
 * being overwritten. Installed checks must be set before a store is constructed, because the
 * constructor loads.
 */
#include "core/config.h"

#include "core/diagnostics.h"
#include "core/error.h"
#include "core/i18n.h"
#include "core/macros.h"
#include "core/paths.h"
#include "core/station_settings.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <QSaveFile>
#endif

namespace ravelk {

// The default tree in the order the settings file is written. `profiles`
// (one record holding the defaults of the per-profile sections) is added
// after it is parsed.
static const char *const DEFAULT_CONFIG_TEXT = R"json({
  "version": "1.29",
  "schema_version": 1,
  "zlog": {
    "enabled": false,
    "host": "127.0.0.1",
    "port": 23,
    "pc_name": "RAVELK",
    "operator": "",
    "tx": 15,
    "time_basis": "UTC",
    "decimal": "."
  },
  "udp_adif": {
    "enabled": false,
    "host": "127.0.0.1",
    "port": 2236
  },
  "hamlog": {
    "enabled": false,
    "auto_save": false
  },
  "backup": {
    "on_exit": true,
    "every_enabled": false,
    "every_count": 30,
    "pending_qsos": 0
  },
  "station_callsign": "",
  "station": {
    "qth": "",
    "jcc_jcg": "",
    "text": ""
  },
  "fsk": {
    "port": "RADIO",
    "line": "DTR",
    "invert": false,
    "mode": "RTTY"
  },
  "radio": {
    "tx_method": "afsk",
    "model": "",
    "civ_address": "",
    "auto_data_mode": true,
    "auto_usb_mod_input": true,
    "com_port": "AUTO",
    "civ_baud": "AUTO",
    "ptt": "CI-V"
  },
  "external": {
    "role": "prekey",
    "enabled": false,
    "com_port": "",
    "line": "RTS",
    "reversed": false,
    "delay_seconds": 0.1
  },
  "qso": {
    "sent": "001",
    "sent_fixed": true
  },
  "auto_cq": {
    "count": 10,
    "interval_seconds": 7
  },
  "audio": {
    "input_device": "UNSET",
    "output_device": "UNSET",
    "rx_gain": 0.5,
    "tx_gain": 0.35,
    "secondary": {
      "enabled": false,
      "device": "UNSET",
      "gain": 1.0
    },
    "sample_rate": 48000
  },
  "advanced": {
    "data_mode": "LSB-D",
    "rtty_baud": 45.45,
    "shift_hz": 170,
    "mark_hz": 2125,
    "space_hz": 2295,
    "invert": false,
    "spectrum_width_hz": 1000,
    "auto_tune_tolerance_hz": 90,
    "show_swr": true,
    "show_pwr": true
  },
  "ui": {
    "ry_mode_link": true,
    "direct_idle_seconds": 2,
    "language": "ja",
    "time_zone": "JST",
    "latest_qso_count": 4,
    "decode_sq": 4,
    "decode_ignore_chars": 0,
    "decode_display_mode": "buffered",
    "wheel_reverse": false,
    "spectrum_gain_db": 0,
    "rx_card_font_size": 12,
    "auto_get_call": true,
    "cq_only": true,
    "clear_on_frequency": true,
    "auto_log": false
  },
  "printer": {
    "port": "",
    "baud": 115200,
    "target": "RX",
    "ignore_short": true,
    "min_chars": 1,
    "columns": 32,
    "line_delay": 0.5,
    "ack": false,
    "ack_timeout": 10.0,
    "max_jobs": 500,
    "timestamps": true
  },
  "active_profile": 0
})json";

namespace {

using settings_value::find;
using settings_value::is_true;

// Settings checks installed by the executable.
std::mutex checks_mutex;
// Guarded by checks_mutex and copied out under it, so that no check runs while the lock is held.
SettingsChecks installed_checks;

std::mutex fault_mutex;
// Guarded by fault_mutex. write_atomically() calls it after the new content is written but before
// the target is replaced, so a hook that throws stands for a failure at that point.
std::function<void(const QString &)> write_fault;

void trace(const char *operation, const char *phase)
{
    diagnostics::event("settings",
                       QStringLiteral("ravelk.config.ConfigStore.%1 %2")
                           .arg(QLatin1String(operation), QLatin1String(phase)));
}

// Runs `body` between a begin and an end (or failed) line under `settings`.
template <typename F> void traced(const char *operation, F &&body)
{
    trace(operation, "begin");
    try {
        body();
    } catch (const std::exception &e) {
        diagnostics::event("settings",
                           QStringLiteral("ravelk.config.ConfigStore.%1 failed")
                               .arg(QLatin1String(operation)),
                           e);
        // The failure is logged and passed on, so callers still see the original exception. An
        // exception not derived from std::exception passes through without a failed line.
        throw;
    }
    trace(operation, "end");
}

// The stored object over the default object: nested objects are merged,
// anything else replaces the default; unknown keys follow in stored order.
Json merge(const Json &defaults, const Json &stored)
{
    // A stored {"zlog": {"port": 2300}} changes the port and keeps the default host. Arrays are
    // replaced whole, and a stored null replaces even a default object, which is why load() puts
    // such sections back afterwards.
    Json out = defaults;
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        auto slot = out.find(it.key());
        if (slot != out.end() && slot->is_object() && it->is_object())
            *slot = merge(*slot, *it);
        else
            out[it.key()] = *it;
    }
    return out;
}

// A section as stored over its default. A section whose default is an
// object but that was stored as something else (null, a number, ...) falls
// back to its default, so that readers and writers always find an object.
Json section_over_default(const Json &def, const Json *stored)
{
    if (!stored)
        return def;
    // A default that is not an object sets no condition on the stored value, which is then taken
    // whatever its type.
    if (def.is_object())
        return stored->is_object() ? merge(def, *stored) : def;
    return *stored;
}

// The value unusable covers a file that exists but cannot be opened, read or parsed, or that
// starts with a byte-order mark. The value parsed says nothing about the shape: the callers still
// have to test for an object or an array.
enum class ReadOutcome { missing, unusable, parsed };

// Reads a settings file as UTF-8 JSON without a byte-order mark.
ReadOutcome read_json_file(const QString &path, Json &out)
{
    QFileInfo info(path);
    if (!info.exists())
        return ReadOutcome::missing;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return ReadOutcome::unusable;
    const QByteArray bytes = file.readAll();
    // readAll() reports no failure itself, so the error state tells a broken read from a short or
    // empty file.
    if (file.error() != QFileDevice::NoError)
        return ReadOutcome::unusable;
    // The JSON parser would skip the mark without complaint, so it has to be looked for here.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return ReadOutcome::unusable;
    try {
        out = Json::parse(bytes.constBegin(), bytes.constEnd());
    } catch (const Json::exception &) {
        return ReadOutcome::unusable;
    }
    return ReadOutcome::parsed;
}

// Takes the error number as an argument because clean-up calls such as unlink can change errno;
// callers save it first.
QString native_message(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Writes `bytes` so that the target holds either its old or its new content
// whatever happens: a temporary file in the same folder, flushed to disk,
// then renamed over the target. The temporary file is removed on failure.
void write_atomically(const QString &path, const QByteArray &bytes)
{
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    // The hook is copied under the lock and called after its release, so it may itself install or
    // clear a hook without a deadlock.
    std::function<void(const QString &)> fault;
    {
        std::lock_guard guard(fault_mutex);
        fault = write_fault;
    }
#ifndef _WIN32
    // mkstemp replaces the six X characters in this buffer, so templ afterwards holds the real
    // name used for the unlink and rename calls. The same folder means the same file system,
    // without which rename could not replace the target in one step.
    QByteArray templ = QFile::encodeName(folder + QStringLiteral("/.") + info.fileName()
                                         + QStringLiteral(".tmp-XXXXXX"));
    const int fd = ::mkstemp(templ.data());
    if (fd < 0) {
        const int err = errno;
        throw IoError(QStringLiteral("Cannot create a temporary file in %1: %2")
                          .arg(folder, native_message(err)),
                      path);
    }
    const QString temp = QFile::decodeName(templ);
    // Does not return: it closes and removes the temporary file, then throws. The error number is
    // passed by value, since close and unlink may overwrite errno.
    auto fail = [&](const QString &what, int err) {
        ::close(fd);
        ::unlink(templ.constData());
        throw IoError(QStringLiteral("%1 %2: %3").arg(what, path, native_message(err)), path);
    };
    // Keep the permissions of the file being replaced (mkstemp makes 0600).
    {
        // The mask drops the file type bits and keeps the permissions, so a mode of 0100640 gives
        // 0640. A target that does not exist yet gets 0644, which fchmod applies without regard to
        // the umask.
        struct stat st {};
        const mode_t mode =
            ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0644;
        ::fchmod(fd, mode);
    }
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    // One write may take fewer bytes than asked for, so the loop goes on from where it stopped: 10
    // of 25 bytes written leaves 15. A call interrupted by a signal is repeated.
    while (left > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(QStringLiteral("Cannot write"), errno);
        }
        data += n;
        left -= n;
    }
    // The content must reach the disk before the rename. Otherwise a power loss could leave the
    // target's name on a file whose data was not yet written.
    if (::fsync(fd) != 0)
        fail(QStringLiteral("Cannot flush"), errno);
    // The fail helper is not used here because it would close the descriptor a second time.
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(templ.constData());
        throw IoError(QStringLiteral("Cannot write %1: %2").arg(path, native_message(err)), path);
    }
    try {
        if (fault)
            fault(temp);
    } catch (...) {
        ::unlink(templ.constData());
        throw;
    }
    if (::rename(templ.constData(), QFile::encodeName(path).constData()) != 0) {
        const int err = errno;
        ::unlink(templ.constData());
        throw IoError(QStringLiteral("Cannot replace %1: %2").arg(path, native_message(err)), path);
    }
    // Make the rename itself durable.
    const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    // The new content is already in place, so a folder that cannot be opened is passed over and
    // does not count as a failed write.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
#else
    // QSaveFile writes to a temporary file and replaces the target in commit(). If the hook throws
    // before that, the object is destroyed uncommitted and the target keeps its old content. Here
    // the hook receives the target path, not the temporary one.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        throw IoError(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()), path);
    }
    if (fault)
        fault(path);
    if (!file.commit())
        throw IoError(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()), path);
#endif
}

// The strict handler makes dump throw on text that is not UTF-8 instead of replacing characters.
// save() calls this for both trees before it touches a file.
QByteArray file_text(const Json &value)
{
    std::string text;
    try {
        text = value.dump(2, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception &e) {
        throw ValueError(QStringLiteral("Settings hold text that is not valid UTF-8: %1")
                             .arg(QString::fromUtf8(e.what())));
    }
    QByteArray bytes = QByteArray::fromStdString(text);
#ifdef _WIN32
    // Line feeds inside strings have been escaped by dump, so this changes just the line breaks of
    // the layout.
    bytes.replace("\n", "\r\n");
#endif
    return bytes;
}

Json build_default_config()
{
    Json config = Json::parse(DEFAULT_CONFIG_TEXT);
    Json record = Json::object();
    // Each name in PROFILE_KEYS must exist in the default text; for a missing one the lookup would
    // insert null into the defaults.
    for (std::string_view key : PROFILE_KEYS)
        record[std::string(key)] = config[std::string(key)];
    record["name"] = "Profile1";
    record["rx_tones"] = nullptr;
    config["profiles"] = Json::array({record});
    return config;
}

} // namespace

// Built on first use and shared from then on. Callers copy it before changing anything.
const Json &default_config()
{
    static const Json config = build_default_config();
    return config;
}

// Accepts 1 to 10 characters out of ASCII letters, digits, hyphen and slash, and returns an empty
// string for the rest. "JA1/P" passes, "my rig" fails because of the space, and the number 73
// becomes "73". Callers supply their own name when the result is empty.
QString profile_name(const Json &value)
{
    QString text;
    if (value.is_string())
        text = QString::fromStdString(value.get_ref<const std::string &>());
    else if (value.is_number_integer() && settings_value::whole(value, {}, 0) != 0)
        text = QString::number(settings_value::whole(value, {}, 0));
    // none, false, 0 and other kinds give no name
    if (text.isEmpty() || text.size() > 10)
        return {};
    for (QChar c : text) {
        const char16_t u = c.unicode();
        const bool ok = (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z')
                     || (u >= u'0' && u <= u'9') || u == u'-' || u == u'/';
        if (!ok)
            return {};
    }
    return text;
}

// Replaces the whole set at once. A store that has already loaded keeps its values until it loads
// again.
void set_settings_checks(SettingsChecks checks)
{
    std::lock_guard guard(checks_mutex);
    installed_checks = std::move(checks);
}

// Returns a copy, so one load works with a single consistent set even if another thread installs a
// new one meanwhile.
SettingsChecks settings_checks()
{
    std::lock_guard guard(checks_mutex);
    return installed_checks;
}

void ConfigStore::set_write_fault_for_tests(std::function<void(const QString &)> hook)
{
    std::lock_guard guard(fault_mutex);
    write_fault = std::move(hook);
}

// An empty path selects the usual file name in the runtime configuration folder. Loading happens
// here, so an exception from load() means that no store is created.
ConfigStore::ConfigStore(const QString &config_path, const QString &macro_path)
{
    const paths::RuntimeDirs dirs = paths::ensure_runtime_dirs();
    config_path_ = config_path.isEmpty() ? QDir(dirs.config).filePath(QStringLiteral("ravelk.json"))
                                         : config_path;
    macro_path_ = macro_path.isEmpty() ? QDir(dirs.config).filePath(QStringLiteral("macros.json"))
                                       : macro_path;
    data = default_config();
    macros = default_macros();
    load();
}

// This and the next three readers look in the live tree. For a per-profile section they therefore
// give the active profile's working value, not the value in a record.
QString ConfigStore::text(settings_value::Path path, const QString &fallback) const
{
    return settings_value::text(data, path, fallback);
}

bool ConfigStore::flag(settings_value::Path path, bool fallback) const
{
    return settings_value::flag(data, path, fallback);
}

std::int64_t ConfigStore::whole(settings_value::Path path, std::int64_t fallback) const
{
    return settings_value::whole(data, path, fallback);
}

double ConfigStore::number(settings_value::Path path, double fallback) const
{
    return settings_value::number(data, path, fallback);
}

void ConfigStore::load()
{
    traced("load", [this] {
        Json stored;
        const ReadOutcome outcome = read_json_file(config_path_, stored);
        const Json *stored_profiles = nullptr;
        const Json *stored_font_size = nullptr;
        bool taken = false;
        bool refused = false;
        if (outcome == ReadOutcome::unusable) {
            refused = true;
        } else if (outcome == ReadOutcome::parsed && !stored.is_object()) {
            // Valid JSON that is not an object is ignored like a missing file,
            // but kept aside at the next save rather than overwritten.
            config_unusable_ = true;
        } else if (outcome == ReadOutcome::parsed) {
            const Json *radio = find(stored, {"radio"});
            const Json *ui = find(stored, {"ui"});
            // One of these two sections stored as something other than an object makes the whole
            // file count as unusable, whereas other damaged sections are replaced one by one
            // below.
            if ((radio && !radio->is_object()) || (ui && !ui->is_object()))
                refused = true;
            else
                taken = true;
        }
        // Once set, the flag survives further loads and is cleared only when save() has moved the
        // file aside.
        config_unusable_ = config_unusable_ || refused;

        data = default_config();
        if (taken) {
            data = merge(default_config(), stored);
            // merge() lets a stored number or null take the place of a default object. Putting the
            // default back, as for "zlog": 5, means that later steps can index into these
            // sections.
            for (auto it = default_config().begin(); it != default_config().end(); ++it)
                if (it->is_object() && !data[it.key()].is_object())
                    data[it.key()] = *it;
            // Read from the stored file, not from the merged tree, where the default true would
            // hide that the key is absent. A refused file sets this to false below, while a
            // missing file leaves the default.
            data["radio"]["auto_usb_mod_input"] = is_true(find(stored, {"radio", "auto_usb_mod_input"}));
            // These point into the local stored tree, which lives until the end of this function.
            // They let later steps tell a value from the file from one that merge() filled in.
            stored_profiles = find(stored, {"profiles"});
            stored_font_size = find(stored, {"ui", "rx_card_font_size"});
        } else if (refused) {
            data["radio"]["auto_usb_mod_input"] = false;
        }
        if (config_unusable_)
            diagnostics::event("settings",
                               QStringLiteral("Settings file could not be used; defaults in effect: %1")
                                   .arg(config_path_));

        // The order matters. Profiles come before the section checks, which go through the profile
        // records and the active index, and macros must be loaded before migrate_macros() looks at
        // F8.
        load_macro_file();
        load_profiles(stored_profiles);
        apply_section_checks();
        apply_ui_checks(stored_font_size);
        // Overwrites the version read from the file, so the next save records the running
        // program's version.
        data["version"] = std::string(PROGRAM_VERSION);
        migrate_macros();
    });
}

// The file is taken as a whole or not at all: one record without a text name and text puts all
// default macros into effect. A missing file is normal and sets no flag.
void ConfigStore::load_macro_file()
{
    macros = default_macros();
    Json stored;
    const ReadOutcome outcome = read_json_file(macro_path_, stored);
    if (outcome == ReadOutcome::missing)
        return;
    bool usable = outcome == ReadOutcome::parsed && stored.is_array()
               && (stored.size() == 8 || stored.size() == 9);
    if (usable) {
        for (const Json &record : stored) {
            const Json *name = find(record, {"name"});
            const Json *text = find(record, {"text"});
            if (!record.is_object() || !name || !name->is_string() || !text || !text->is_string()) {
                usable = false;
                break;
            }
        }
    }
    if (!usable) {
        macros_unusable_ = true;
        diagnostics::event("settings",
                           QStringLiteral("Macro file could not be used; default macros in effect: %1")
                               .arg(macro_path_));
        return;
    }
    for (std::size_t i = 0; i < stored.size(); ++i) {
        Json record = stored[i];
        // The key follows from the position, so the first record is F1 and the eighth F8, whatever
        // key was stored. A list of eight leaves any default after them unchanged.
        record["key"] = "F" + std::to_string(i + 1);
        macros[i] = std::move(record);
    }
}

// Rebuilds the list so that there is at least one record, each with all per-profile sections and a
// usable name, then copies the active record to the top level.
void ConfigStore::load_profiles(const Json *stored_profiles)
{
    const Json &defaults = default_config();
    Json records = Json::array();
    if (stored_profiles && stored_profiles->is_array()) {
        std::size_t seen = 0;
        for (const Json &stored : *stored_profiles) {
            // Skipped entries count too, so the limit applies to positions in the stored list, not
            // to the records kept.
            if (seen++ >= static_cast<std::size_t>(MAX_PROFILES))
                break;
            if (!stored.is_object())
                continue;
            Json record = Json::object();
            for (std::string_view key : PROFILE_KEYS) {
                const std::string k(key);
                record[k] = section_over_default(defaults[k], find(stored, {key}));
            }
            QString name = profile_name(stored.value("name", Json()));
            // The number comes from the records kept so far: an unnamed first record becomes
            // Profile1.
            if (name.isEmpty())
                name = QStringLiteral("Profile%1").arg(records.size() + 1);
            record["name"] = name.toStdString();
            record["radio"]["auto_usb_mod_input"] = is_true(find(stored, {"radio", "auto_usb_mod_input"}));
            const Json *tones = find(stored, {"rx_tones"});
            // Only an array of exactly two values is kept, [2125, 2295] for instance. Null stands
            // for no tones of its own.
            record["rx_tones"] = (tones && tones->is_array() && tones->size() == 2) ? *tones : Json();
            records.push_back(std::move(record));
        }
    }
    // Without a usable list, the top-level sections become the first profile, so settings from a
    // file that has no profiles are not lost.
    if (records.empty()) {
        Json record = Json::object();
        for (std::string_view key : PROFILE_KEYS) {
            const std::string k(key);
            record[k] = data[k];
        }
        record["name"] = "Profile1";
        const Json *tones = find(data, {"ui", "rx_tones"});
        record["rx_tones"] = tones ? *tones : Json();
        records.push_back(std::move(record));
    }

    // An index that is not an integer or lies outside the list falls back to the first profile: 3
    // with two records gives 0.
    std::int64_t active = 0;
    const Json &stored_active = data["active_profile"];
    if (stored_active.is_number_integer()) {
        const auto n = settings_value::whole(data, {"active_profile"}, -1);
        if (n >= 0 && n < static_cast<std::int64_t>(records.size()))
            active = n;
    }
    data["active_profile"] = active;

    if (stored_profiles && stored_profiles->is_array()
        && active < static_cast<std::int64_t>(stored_profiles->size())) {
        const Json &at = (*stored_profiles)[static_cast<std::size_t>(active)];
        // An absent key differs from a stored null here. Absent takes the tones from the ui
        // section, while null means there are none.
        if (at.is_object() && !at.contains("rx_tones")) {
            const Json *tones = find(data, {"ui", "rx_tones"});
            records[static_cast<std::size_t>(active)]["rx_tones"] = tones ? *tones : Json();
        }
    }

    data["profiles"] = std::move(records);
    const Json &record = data["profiles"][static_cast<std::size_t>(active)];
    // The record wins over the top-level sections of the file, so editing only those by hand has
    // no effect while a profile exists.
    for (std::string_view key : PROFILE_KEYS) {
        const std::string k(key);
        data[k] = record[k];
    }
    if (record["rx_tones"].is_null())
        data["ui"].erase("rx_tones");
    else
        data["ui"]["rx_tones"] = record["rx_tones"];
}

void ConfigStore::apply_section_checks()
{
    const SettingsChecks checks = settings_checks();
    const Json &defaults = default_config();

    // The check runs on every record, since any of them may become active later. The top level
    // then takes the active record's result, which keeps the two copies equal.
    if (checks.secondary_audio) {
        for (Json &record : data["profiles"]) {
            Json &audio = record["audio"];
            const Json *stored = find(audio, {"secondary"});
            audio["secondary"] = checks.secondary_audio(stored ? *stored : Json());
        }
        const auto active = static_cast<std::size_t>(data["active_profile"].get<std::int64_t>());
        data["audio"]["secondary"] = data["profiles"][active]["audio"]["secondary"];
    }

    // Without an installed check the section stays as it is. A check that throws puts the default
    // section back, so one bad section does not stop the load.
    auto check = [&](const char *section, const std::function<Json(const Json &)> &fn) {
        if (!fn)
            return;
        const Json *stored = find(data, {section});
        try {
            data[section] = fn(stored ? *stored : Json());
        } catch (const std::exception &) {
            data[section] = defaults[section];
        }
    };
    check("udp_adif", checks.udp_adif);

    // The section is rebuilt from an empty object, so a stored key that to_json() does not write
    // is dropped.
    Json hamlog = Json::object();
    HamlogSettings::of(data).to_json(hamlog);
    data["hamlog"] = std::move(hamlog);

    check("zlog", checks.zlog);
    check("printer", checks.printer);
}

void ConfigStore::apply_ui_checks(const Json *stored_font_size)
{
    using settings_value::to_whole_number;
    Json &ui = data[UiPreferences::SECTION];

    {
        // A value outside 1 to 9 gives the default instead of the nearest limit.
        const auto n = to_whole_number(ui.value(DirectTxSettings::IDLE_SECONDS, Json()));
        ui[DirectTxSettings::IDLE_SECONDS] = (n && *n >= 1 && *n <= 9) ? *n : DirectTxSettings::DEFAULT_IDLE_SECONDS;
    }
    {
        // Here the nearest limit is taken: 25 becomes 10 and -3 becomes 0. A value that is not a
        // usable number gives 0.
        const auto n = to_whole_number(ui.value(UiPreferences::DECODE_IGNORE_CHARS, Json()));
        ui[UiPreferences::DECODE_IGNORE_CHARS] = n ? std::clamp<std::int64_t>(*n, 0, 10) : 0;
    }
    // Keeps a string that matches an allowed value exactly, including case; anything else is
    // replaced by the fallback.
    auto one_of = [&](const char *key, const std::vector<std::string> &allowed, const std::string &fallback) {
        const Json *v = find(ui, {key});
        if (v && v->is_string() && std::find(allowed.begin(), allowed.end(), v->get_ref<const std::string &>()) !=
                                       allowed.end())
            return;
        ui[key] = fallback;
    };
    one_of(UiPreferences::DECODE_DISPLAY_MODE,
           {UiPreferences::BUFFERED.toStdString(), UiPreferences::LIVE.toStdString()},
           UiPreferences::BUFFERED.toStdString());
    one_of(UiPreferences::TIME_ZONE, {UiPreferences::JST.toStdString(), UiPreferences::UTC.toStdString()},
           UiPreferences::JST.toStdString());
    one_of(UiPreferences::LANGUAGE, {i18n::LANGUAGES.begin(), i18n::LANGUAGES.end()},
           std::string(i18n::LANGUAGES.front()));
    {
        // A value that is not an integer is turned into 0, which is not in the list below, so it
        // ends as 4 just like 5 or 12.
        const Json *v = find(ui, {UiPreferences::LATEST_QSO_COUNT});
        const std::int64_t n =
            (v && v->is_number_integer()) ? settings_value::whole(ui, {UiPreferences::LATEST_QSO_COUNT}, 4) : 0;
        if (!(n == 2 || n == 4 || n == 6 || n == 8 || n == 10))
            ui[UiPreferences::LATEST_QSO_COUNT] = 4;
    }
    // A one-time reduction of the stored card font size: 18 becomes 16, while 12 and 9 both become
    // 10. The marker is set even when there was no stored size; without it, each load of a saved
    // file would shrink the font again.
    if (settings_value::is_empty_value(find(ui, {"compact_font_v40"}))) {
        if (stored_font_size && stored_font_size->is_number()) {
            // max(10, n - 2) without overflow
            if (const auto n = to_whole_number(*stored_font_size))
                ui[UiPreferences::RX_CARD_FONT_SIZE] = *n <= 12 ? std::int64_t(10) : *n - 2;
        }
        ui["compact_font_v40"] = true;
    }
}

// Gives F8 its default macro once, if it is still named FREE and has no text. The marker is set in
// either case, so an F8 emptied later is left alone.
void ConfigStore::migrate_macros()
{
    if (!settings_value::is_empty_value(find(data, {"macro_defaults_v03"})))
        return;
    if (macros.is_array() && macros.size() > 7) {
        const Json &f8 = macros[7];
        if (settings_value::text(f8, {"name"}) == QLatin1String("FREE")
            && find(f8, {"text"}) && f8["text"].is_string() && f8["text"].get_ref<const std::string &>().empty())
            macros[7] = default_macros()[7];
    }
    data["macro_defaults_v03"] = true;
}

// Copies the working sections into the active record and leaves its name unchanged. It returns
// without a change if the list, the index or the record is unusable, and a section missing from
// the top level keeps the record's value.
void ConfigStore::snapshot_profile()
{
    Json *profiles = data.contains("profiles") ? &data["profiles"] : nullptr;
    const std::int64_t active = settings_value::whole(data, {"active_profile"}, -1);
    if (!profiles || !profiles->is_array() || active < 0
        || active >= static_cast<std::int64_t>(profiles->size()))
        return;
    Json &record = (*profiles)[static_cast<std::size_t>(active)];
    if (!record.is_object())
        return;
    for (std::string_view key : PROFILE_KEYS) {
        const std::string k(key);
        if (data.contains(k))
            record[k] = data[k];
    }
    const Json *tones = find(data, {"ui", "rx_tones"});
    record["rx_tones"] = tones ? *tones : Json();
}

// Renames the file with a UTC time stamp, adding -1, -2 and so on when that name is taken. A
// failed rename throws, which stops save() before it would overwrite the file.
void ConfigStore::keep_aside(const QString &path)
{
    if (!QFileInfo::exists(path))
        return;
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    QString target = path + QStringLiteral(".bad-") + stamp;
    for (int n = 1; QFileInfo::exists(target); ++n)
        target = path + QStringLiteral(".bad-") + stamp + QStringLiteral("-%1").arg(n);
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(target).constData()) != 0) {
        const int err = errno;
        throw IoError(QStringLiteral("Cannot keep the unusable file %1 aside: %2").arg(path, native_message(err)),
                      path);
    }
    diagnostics::event("settings", QStringLiteral("Unusable file %1 kept as %2").arg(path, target));
}

void ConfigStore::save()
{
    traced("save", [this] {
        // Must come before the text is made, or the record would be written with the values from
        // before the latest changes.
        snapshot_profile();
        for (const QString &file : {config_path_, macro_path_}) {
            const QString folder = QFileInfo(file).absolutePath();
            if (!QDir().mkpath(folder))
                throw IoError(QStringLiteral("Cannot create directory: ") + folder, folder);
        }
        // Both trees become text before either file is touched, so invalid text in a macro leaves
        // the settings file as it was.
        const QByteArray settings_bytes = file_text(data);
        const QByteArray macro_bytes = file_text(macros);
        if (config_unusable_) {
            keep_aside(config_path_);
            // Reached only if the rename worked; after a failure the flag stays set and the next
            // save tries again.
            config_unusable_ = false;
        }
        write_atomically(config_path_, settings_bytes);
        if (macros_unusable_) {
            keep_aside(macro_path_);
            macros_unusable_ = false;
        }
        write_atomically(macro_path_, macro_bytes);
    });
}

void ConfigStore::activate_profile(int index)
{
    traced("activate_profile", [this, index] {
        const Json *profiles = find(data, {"profiles"});
        const std::size_t count = profiles && profiles->is_array() ? profiles->size() : 0;
        if (index < 0 || static_cast<std::size_t>(index) >= count)
            throw std::out_of_range("profile index out of range");
        // Must run while active_profile still names the old profile. Afterwards the working values
        // would be copied over the new profile's record.
        snapshot_profile();
        data["active_profile"] = index;
        const Json &record = data["profiles"][static_cast<std::size_t>(index)];
        for (std::string_view key : PROFILE_KEYS) {
            const std::string k(key);
            // A section missing from the record leaves the current working value in place.
            if (record.is_object() && record.contains(k))
                data[k] = record[k];
        }
        const Json *tones = record.is_object() ? find(record, {"rx_tones"}) : nullptr;
        // Erasing a key from something that is not an object would throw, so the default section
        // is put in first.
        if (!data["ui"].is_object())
            data["ui"] = default_config()["ui"];
        if (!tones || tones->is_null())
            data["ui"].erase("rx_tones");
        else
            data["ui"]["rx_tones"] = *tones;
        // Takes another snapshot, now into the new profile, which also fills in sections its
        // record lacked.
        save();
    });
}

} // namespace ravelk
