/*
 * Decides whether a release ZIP may be installed, and unpacks chosen files from it. inspect_zip
 * runs the checks of inspect in order, from sizes and names through the manifest to the hashes,
 * and returns the manifest with the archive's prefix and a repair flag added. That prefix and the
 * manifest's file names are what extract_files needs later. A ReleaseProfile carries what differs
 * between platforms, and Archive wraps the libzip handle. Archive trouble travels as ReaderFailure
 * inside and leaves as ValueError from inspection or IoError from extraction.
 */
#include "updater/release_zip.h"

#include "core/diagnostics.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <limits>
#include <set>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <vector>
#include <zip.h>

namespace ravelk::updater {
namespace {

const char BAD_VERSION[] = "バージョン形式が不正です";
const char UNSAFE_PATH[] = "危険なZIPパスです";
const char PROTECTED_TARGET[] = "設定・ログ・動作データは更新対象にできません";
const char CANNOT_VERIFY[] = "更新ZIPを検証できません: ";

// Files and entries are read in pieces of 1 MiB, so hashing a large one never needs it whole in
// memory.
constexpr qint64 BLOCK = 1048576;

// A failure of the archive reader: becomes "cannot verify" with its text.
struct ReaderFailure {
    QString text;
};

[[noreturn]] void refuse(const char *message)
{
    throw ValueError(QString::fromUtf8(message));
}

// Accepts lower-case digits only, since the digests computed here come from toHex in lower case
// and are compared as plain strings.
bool is_hex64(const Json &value)
{
    if (!value.is_string())
        return false;
    const std::string &text = value.get_ref<const std::string &>();
    if (text.size() != 64)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// The type is tested before the value, so 1.0, true and "1" are all refused, and so is the null
// that stands in for an absent key.
bool is_integer_one(const Json &value)
{
    return value.is_number_integer() && value.get<long long>() == 1;
}

// Anything but a string becomes an empty QString, so callers for whom that matters test the type
// first.
QString text_of(const Json &value)
{
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

// Folding makes names that differ only in case equal, as "Docs/A.txt" and "docs/a.TXT", which
// would be one file on a file system that ignores case. The length is passed both ways because
// ICU's buffer need not end in a zero.
QString case_folded(const QString &text)
{
    icu::UnicodeString u(reinterpret_cast<const char16_t *>(text.utf16()), int32_t(text.size()));
    u.foldCase(U_FOLD_CASE_DEFAULT);
    return QString(reinterpret_cast<const QChar *>(u.getBuffer()), u.length());
}

QString strip_trailing_slashes(QString name)
{
    while (name.endsWith(QChar(u'/')))
        name.chop(1);
    return name;
}

// Owns the libzip handle for one read-only pass. Copying is forbidden because two owners would
// discard the same handle.
struct Archive {
    zip_t *za = nullptr;
    explicit Archive(const QString &path)
    {
        int code = 0;
        // ZIP_CHECKCONS makes libzip run stricter consistency checks while opening, so a damaged
        // archive can fail here, before its entries are looked at.
        za = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
        if (!za) {
            zip_error_t error;
            zip_error_init_with_code(&error, code);
            // The message belongs to the error object, so it is copied into the failure before
            // zip_error_fini frees it.
            ReaderFailure failure{QString::fromLocal8Bit(zip_error_strerror(&error))};
            zip_error_fini(&error);
            throw failure;
        }
    }
    // Runs only after a successful open, since a constructor that throws has no destructor call.
    // zip_discard closes the handle without writing anything back.
    ~Archive() { zip_discard(za); }
    Archive(const Archive &) = delete;
    Archive &operator=(const Archive &) = delete;

    [[noreturn]] void fail() const { throw ReaderFailure{QString::fromLocal8Bit(zip_strerror(za))}; }

    zip_int64_t find(const QString &name) const
    {
        // The match is exact, including case, and covers the full path inside the archive, so
        // callers put the prefix in front.
        const zip_int64_t index = zip_name_locate(za, name.toUtf8().constData(), ZIP_FL_ENC_UTF_8);
        if (index < 0)
            throw ReaderFailure{QStringLiteral("There is no item named '%1' in the archive").arg(name)};
        return index;
    }

    // Reads the entry to its end (its CRC is then checked) and hands every
    // block to sink; at most limit bytes are taken, and more is a failure
    // the caller names by the returned count exceeding limit.
    template <class Sink>
    qint64 read(zip_int64_t index, qint64 limit, Sink &&sink) const
    {
        zip_file_t *file = zip_fopen_index(za, zip_uint64_t(index), 0);
        if (!file)
            fail();
        // The extra byte lets an oversized entry show itself: with limit 10 the buffer holds 11
        // bytes, and an entry of 11 or more brings total above 10. It is also why callers without
        // a limit pass the maximum minus one, as limit + 1 would overflow otherwise.
        std::vector<char> buffer(size_t(std::min<qint64>(BLOCK, limit + 1)));
        qint64 total = 0;
        for (;;) {
            const zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
            if (n < 0) {
                ReaderFailure failure{QString::fromLocal8Bit(zip_file_strerror(file))};
                zip_fclose(file);
                throw failure;
            }
            if (n == 0)
                break;
            total += n;
            // The block that crosses the limit is not given to sink, so sink never receives more
            // than limit bytes.
            if (total > limit) {
                zip_fclose(file);
                return total;
            }
            sink(QByteArrayView(buffer.data(), qsizetype(n)));
        }
        zip_fclose(file);
        return total;
    }

    // When the entry goes over the limit, the result holds only the blocks before the crossing
    // one, and too_large is the only sign that it is cut short.
    QByteArray read_small(zip_int64_t index, qint64 limit, bool *too_large = nullptr) const
    {
        QByteArray bytes;
        const qint64 total = read(index, limit, [&](QByteArrayView block) { bytes.append(block); });
        if (too_large)
            *too_large = total > limit;
        return bytes;
    }

    QString sha256_of(zip_int64_t index) const
    {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        read(index, std::numeric_limits<qint64>::max() - 1, [&](QByteArrayView block) { hash.addData(block); });
        return QString::fromLatin1(hash.result().toHex());
    }
};

// Malformed JSON is turned into a ReaderFailure, so it is reported like a damaged archive instead
// of leaving as a parser exception.
Json parse_json(const QByteArray &bytes)
{
    try {
        return Json::parse(bytes.constData(), bytes.constData() + bytes.size());
    } catch (const Json::exception &error) {
        throw ReaderFailure{QString::fromUtf8(error.what())};
    }
}

// The empty string stands for the prefix folder itself: with prefix "x/", the entry "x/" equals
// prefix + "". These are folder entries only; files must be declared in the manifest.
const QStringList &allowed_folders()
{
    static const QStringList folders = {QString(),
                                        QStringLiteral("config/"),
                                        QStringLiteral("logdata/"),
                                        QStringLiteral("var/"),
                                        QStringLiteral("lib/"),
                                        QStringLiteral("lib/hamlib/"),
                                        QStringLiteral("docs/"),
                                        QStringLiteral("language/")};
    return folders;
}

struct Entry {
    QString name;
    zip_uint64_t size = 0;
};

// Each check relies on those before it, so their order matters: names are vetted before they are
// used, and the manifest is vetted before its file list is followed. A broken rule leaves as
// ValueError and a reading problem as ReaderFailure.
Json inspect(const QString &path, const QString &current_version, const QString &installed_root,
             const ReleaseProfile &profile)
{
    // 1. and 2. The running version, and the size of the ZIP itself.
    const auto current_key = version_key(current_version);
    // A missing file reports size 0, passes this test and fails when the archive is opened.
    if (QFileInfo(path).size() > MAX_BYTES)
        refuse("更新ZIPが大きすぎます");

    // 3. Counts and declared sizes before anything is decompressed.
    const Archive archive(path);
    const zip_int64_t count = zip_get_num_entries(archive.za, 0);
    if (count < 0)
        archive.fail();
    if (count > MAX_ENTRIES)
        refuse("更新ZIPの展開サイズ／件数が上限を超えています");
    std::vector<Entry> entries;
    quint64 total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive.za, zip_uint64_t(i), ZIP_FL_ENC_STRICT, &st) != 0)
            archive.fail();
        // With the strict flag libzip returns the name in UTF-8 whichever encoding the entry uses,
        // which is what fromUtf8 needs.
        const char *raw = zip_get_name(archive.za, zip_uint64_t(i), ZIP_FL_ENC_STRICT);
        if (!raw)
            archive.fail();
        entries.push_back({QString::fromUtf8(raw), st.size});
        total += st.size;
        if (total > quint64(MAX_BYTES))
            refuse("更新ZIPの展開サイズ／件数が上限を超えています");
    }

    // 4. Names, duplicates, links and encryption, entry by entry.
    std::set<QString> seen;
    for (zip_int64_t i = 0; i < count; ++i) {
        const QString &name = entries[size_t(i)].name;
        if (!safe_name(name))
            refuse(UNSAFE_PATH);
        // Trailing slashes are dropped first, so a folder "docs/" and a file "Docs" collide too;
        // insert reports false when the key was already there.
        if (!seen.insert(case_folded(strip_trailing_slashes(name))).second)
            refuse("ZIP内に重複パスがあります");
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive.za, zip_uint64_t(i), 0, &opsys, &attributes) != 0)
            archive.fail();
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive.za, zip_uint64_t(i), 0, &st) != 0)
            archive.fail();
        // The upper 16 bits hold the Unix mode of the entry. A symbolic link with mode 0120777
        // gives 0120000 under the type mask 0170000, while a regular file gives 0100000.
        const bool link = ((attributes >> 16) & 0170000u) == 0120000u;
        const bool encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
        if (link || encrypted)
            refuse("リンク／暗号化ZIPは使用できません");
    }

    // 5. Exactly one manifest, one folder deep at most.
    const QString manifest_name = QString::fromLatin1(MANIFEST);
    std::vector<size_t> manifests;
    // The slash in front is part of the match, so a file whose name merely ends in the manifest's
    // name does not count.
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].name == manifest_name || entries[i].name.endsWith(QChar(u'/') + manifest_name))
            manifests.push_back(i);
    // The size limit is enforced here, which is why read_small below is called without too_large.
    if (manifests.size() != 1 || entries[manifests[0]].size > quint64(MAX_JSON_BYTES))
        refuse("RAVELK配布ZIPではありません（マニフェストがありません）");
    // What precedes the manifest's name is the prefix of the whole release: empty at the top
    // level, "x/" one folder down. "x/y/" has two slashes and is refused.
    const QString prefix = entries[manifests[0]].name.chopped(manifest_name.size());
    if (prefix.count(QChar(u'/')) > 1)
        refuse("配布ZIPの階層が不正です");

    // 6. and 7. The manifest names this product, format, platform and
    // settings schema.
    const Json manifest = parse_json(archive.read_small(zip_int64_t(manifests[0]), MAX_JSON_BYTES));
    // The object test must come first, because value() throws on other JSON types. An absent key
    // yields null, which fails each comparison.
    if (!manifest.is_object() || manifest.value("product", Json()) != "RAVELK" ||
        !is_integer_one(manifest.value("format", Json())) ||
        manifest.value("platform", Json()) != profile.platform.toStdString())
        refuse("RAVELK Windows配布ZIPではありません");
    if (!is_integer_one(manifest.value("config_schema", Json())))
        refuse("この更新機構では扱えない設定形式です");

    // 8. Versions: never older; the same only as a repair.
    const auto release_key = version_key(manifest.value("version", Json()));
    if (release_key < current_key)
        refuse("旧版への更新はできません");
    const bool repair = release_key == current_key;
    // Step 15 compares a repair with the installed files, so it cannot be judged without their
    // folder.
    if (repair && installed_root.isEmpty())
        refuse("同版の検証には現在のインストール先が必要です");

    // 9. The declared files.
    const Json files = manifest.value("files", Json());
    if (!files.is_object() || !files.contains(profile.executable.toStdString()) || files.size() > size_t(MAX_FILES))
        refuse("更新対象ファイルが不正です");
    QStringList names;
    for (const auto &[key, value] : files.items()) {
        if (!is_hex64(value))
            refuse("更新対象ファイルが不正です");
        names << QString::fromStdString(key);
    }
    // The set serves the lookups below, while names keeps the order for hashing.
    const std::set<QString> declared(names.begin(), names.end());

    // 10. Releases from 1.01: Hamlib, the install list.
    const QString versionup = QString::fromLatin1(VERSIONUP);
    if (release_key >= version_key(QStringLiteral("1.01"))) {
        for (const QString &required : profile.hamlib_required + QStringList{versionup})
            if (!declared.count(required))
                refuse("1.01以降の配布にはHamlibとversionupデータが必要です");
        bool too_large = false;
        const QByteArray bytes = archive.read_small(archive.find(prefix + versionup), MAX_JSON_BYTES, &too_large);
        if (too_large)
            refuse("versionupデータが大きすぎます");
        const Json list = parse_json(bytes);
        const char MISMATCH[] = "versionupデータと配布ファイルが一致しません";
        // Three keys in all, with these three present, leaves no room for an unknown fourth.
        if (!list.is_object() || list.size() != 3 || !list.contains("format") || !list.contains("version") ||
            !list.contains("install") || !is_integer_one(list["format"]) || !list["version"].is_string() ||
            list["version"] != manifest["version"] || !list["install"].is_array())
            refuse(MISMATCH);
        std::set<QString> install;
        for (const Json &item : list["install"]) {
            if (!item.is_string() || !install.insert(text_of(item)).second)
                refuse(MISMATCH);
        }
        // The install list does not name itself: if the manifest declares the program, one
        // document and the versionup file, install must hold exactly the program and the document.
        std::set<QString> expected = declared;
        expected.erase(versionup);
        if (install != expected)
            refuse(MISMATCH);
        // Being equal to the declared set is not enough, since the manifest could declare a
        // protected folder; the executable's name is fixed by the profile and needs no check.
        for (const QString &name : install)
            if (name != profile.executable)
                validate_release_name(name);
    }

    // 11. Language files by generation; nothing but the program at the top.
    const auto all_present = [&](const QStringList &wanted) {
        for (const QString &name : wanted)
            if (!declared.count(name))
                return false;
        return true;
    };
    const QStringList five = {QStringLiteral("language/ja.json"), QStringLiteral("language/en.json"),
                              QStringLiteral("language/ru.json"), QStringLiteral("language/zh.json"),
                              QStringLiteral("language/ko.json")};
    if (release_key >= version_key(QStringLiteral("1.11")) && !all_present(five))
        refuse("1.11以降の配布には5言語のlanguageファイルが必要です");
    if (release_key >= version_key(QStringLiteral("1.12")) &&
        !all_present(five + QStringList{QStringLiteral("language/id.json"), QStringLiteral("language/th.json"),
                                        QStringLiteral("language/es.json")}))
        refuse("1.12以降の配布には8言語のlanguageファイルが必要です");
    if (release_key >= version_key(QStringLiteral("1.28")))
        for (const QString &name : names)
            if (name != profile.executable && !name.contains(QChar(u'/')))
                throw ValueError(QStringLiteral("Distribution root must contain only %1 and folders")
                                     .arg(profile.executable));

    // 12. Nothing else in the archive.
    for (const Entry &entry : entries) {
        // A folder entry is recognised by its final slash and has to be the prefix or one of the
        // known folders below it.
        if (entry.name.endsWith(QChar(u'/'))) {
            bool allowed = false;
            for (const QString &folder : allowed_folders())
                allowed = allowed || entry.name == prefix + folder;
            if (!allowed)
                refuse("配布ZIPに想定外のファイルがあります");
            continue;
        }
        if (!entry.name.startsWith(prefix))
            refuse("配布ZIPに想定外のファイルがあります");
        const QString relative = entry.name.mid(prefix.size());
        // The manifest is let through by name because it need not be listed among its own files.
        if (relative != manifest_name && !declared.count(relative))
            refuse("配布ZIPに想定外のファイルがあります");
    }

    // 13. The program file.
    const zip_int64_t exe = archive.find(prefix + profile.executable);
    zip_stat_t exe_stat;
    zip_stat_init(&exe_stat);
    if (zip_stat_index(archive.za, zip_uint64_t(exe), 0, &exe_stat) != 0)
        archive.fail();
    if (exe_stat.size < 2)
        refuse("EXEが空です");
    QByteArray head;
    QCryptographicHash exe_hash(QCryptographicHash::Sha256);
    // One pass does both jobs: the first bytes are kept for the signature while every block goes
    // into the hash. A short first block is no problem, as with a signature of 4 bytes and a block
    // of 3 the missing byte comes from the next block.
    archive.read(exe, std::numeric_limits<qint64>::max() - 1, [&](QByteArrayView block) {
        if (head.size() < profile.magic.size())
            head.append(block.first(std::min<qsizetype>(block.size(), profile.magic.size() - head.size())));
        exe_hash.addData(block);
    });
    if (head != profile.magic)
        refuse("Windows EXEではありません");
    if (QString::fromLatin1(exe_hash.result().toHex()) != text_of(files[profile.executable.toStdString()]))
        refuse("EXEのハッシュが一致しません");

    // 14. Every other declared file, in the manifest's order.
    for (const QString &name : names) {
        if (name == profile.executable)
            continue;
        if (archive.sha256_of(archive.find(prefix + name)) != text_of(files[name.toStdString()]))
            throw ValueError(QStringLiteral("同梱ファイルのハッシュが一致しません: ") + name);
    }

    // 15. A repair must change something.
    if (repair) {
        const QDir root(installed_root);
        const QFileInfo installed_exe(root.filePath(profile.executable));
        // Without a regular program file in place there is no installation to repair, so this is
        // refused, whereas other missing files only count as a difference.
        if (!installed_exe.isFile() || installed_exe.isSymLink())
            refuse("現在のEXEを確認できません");
        bool same = true;
        for (const QString &name : names) {
            const QFileInfo info(root.filePath(name));
            // A missing file, a link or a different hash is each enough to justify the repair, and
            // the first one found ends the search.
            if (!info.isFile() || info.isSymLink() || sha256(info.filePath()) != text_of(files[name.toStdString()])) {
                same = false;
                break;
            }
        }
        if (same)
            refuse("現在と同じ内容のZIPです。再インストールは不要です");
    }

    // The two added keys overwrite any of the same name in the manifest, so callers get the values
    // worked out here.
    Json result = manifest;
    result["prefix"] = prefix.toStdString();
    result["repair"] = repair;
    return result;
}

} // namespace

// Available in every build, so a Windows release can also be inspected elsewhere by passing this
// profile. The static is built once, on first use, and the reference stays valid.
const ReleaseProfile &windows_profile()
{
    static const ReleaseProfile profile{
        QStringLiteral("windows"),
        QStringLiteral("ravelk.exe"),
        QByteArray("MZ"),
        QStringLiteral("ravelk-updater.exe"),
        {QStringLiteral("lib/hamlib/LICENSE.txt"), QStringLiteral("lib/hamlib/VERSION.txt"),
         QStringLiteral("lib/hamlib/libusb-1.0.dll"), QStringLiteral("lib/hamlib/COPYING.LIB.txt"),
         QStringLiteral("lib/hamlib/libhamlib-4.dll"), QStringLiteral("docs/DISTRIBUTION_TERMS.txt"),
         QStringLiteral("lib/hamlib/hamlib-4.7.2.tar.gz"), QStringLiteral("lib/hamlib/libwinpthread-1.dll"),
         QStringLiteral("lib/hamlib/WINPTHREADS_NOTICE.txt"), QStringLiteral("lib/hamlib/THIRD_PARTY_NOTICES.txt")}};
    return profile;
}

// The profile of the platform this program was built for, chosen at compile time.
const ReleaseProfile &release_profile()
{
#ifdef _WIN32
    return windows_profile();
#else
    // The same release on Linux: the ELF program and the shared Hamlib
    // library; the Windows-only runtime libraries have no counterpart.
    static const ReleaseProfile profile{
        QStringLiteral("linux"),
        QStringLiteral("ravelk"),
        QByteArray("\x7f" "ELF"),
        QStringLiteral("ravelk-updater"),
        {QStringLiteral("lib/hamlib/LICENSE.txt"), QStringLiteral("lib/hamlib/VERSION.txt"),
         QStringLiteral("lib/hamlib/COPYING.LIB.txt"), QStringLiteral("lib/hamlib/libhamlib.so.4"),
         QStringLiteral("docs/DISTRIBUTION_TERMS.txt"), QStringLiteral("lib/hamlib/hamlib-4.7.2.tar.gz"),
         QStringLiteral("lib/hamlib/THIRD_PARTY_NOTICES.txt")}};
    return profile;
#endif
}

// Goes by the profile handed in and not by the build; any platform other than "windows" gets the
// second pair.
ReleaseTexts release_texts(const ReleaseProfile &profile)
{
    if (profile.platform == QLatin1String("windows"))
        return {"ui.22cd6fc2f3303548", "ui.1e0aa089e96c6555"};
    return {"ui.4766d72bda8346e6", "ui.2c071f2e5e4a9fbf"};
}

// The part after the dot is read as a decimal fraction, padded on the right to six digits. "1.01"
// gives (1, 10000), "1.11" gives (1, 110000) and "1.2" gives (1, 200000), so 1.2 is newer than
// 1.11 and equal to 1.20. Pairs compare by the first number, then the second.
std::pair<int, int> version_key(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^([0-9]{1,4})\\.([0-9]{1,6})$"));
    const auto match = form.match(text);
    if (!match.hasMatch())
        refuse(BAD_VERSION);
    return {match.captured(1).toInt(), match.captured(2).leftJustified(6, QChar(u'0')).toInt()};
}

std::pair<int, int> version_key(const Json &value)
{
    if (!value.is_string())
        refuse(BAD_VERSION);
    return version_key(text_of(value));
}

QString sha256(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw IoError(file.errorString() + QStringLiteral(": ") + path, path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (;;) {
        const QByteArray block = file.read(BLOCK);
        if (block.isEmpty()) {
            // An empty block means either the end or a failed read; without this test a read error
            // would yield the hash of a truncated file.
            if (file.error() != QFileDevice::NoError)
                throw IoError(file.errorString() + QStringLiteral(": ") + path, path);
            break;
        }
        hash.addData(block);
    }
    return QString::fromLatin1(hash.result().toHex());
}

// Judges the text of a name alone, without touching the disk, and applies Windows rules on every
// platform. One or more trailing slashes are accepted, so folder entries pass as well.
bool safe_name(const QString &name)
{
    if (name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral("./"))
        return false;
    if (name.startsWith(QChar(u'/')) || name.contains(QChar(u'\\')) || name.contains(QChar(u':')) ||
        name.contains(QChar(u'\0')))
        return false;
    static const QRegularExpression device(QStringLiteral("^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])$"));
    const QStringList parts = strip_trailing_slashes(name).split(QChar(u'/'));
    for (const QString &part : parts) {
        if (part == QStringLiteral(".") || part == QStringLiteral(".."))
            return false;
        // Windows drops trailing dots and spaces, so "a.txt." would end up as "a.txt" and slip
        // past the duplicate check.
        if (part.endsWith(QChar(u' ')) || part.endsWith(QChar(u'.')))
            return false;
        // Windows reserves device names with an extension too, so only the text before the first
        // dot counts: "nul.txt" becomes "NUL" and is refused, while "com10" passes.
        if (device.match(part.section(QChar(u'.'), 0, 0).toUpper()).hasMatch())
            return false;
    }
    return true;
}

void validate_release_name(const QString &name)
{
    if (!safe_name(name))
        refuse(UNSAFE_PATH);
    for (const char *reserved : {"config", "logdata", "var"}) {
        const QString folder = QString::fromLatin1(reserved);
        // The slash is included in the prefix test so that a neighbour such as "configs/a" is not
        // caught.
        if (name == folder || name.startsWith(folder + QChar(u'/')))
            refuse(PROTECTED_TARGET);
    }
    // "a/b/c/d/e" has five parts and is still allowed. toUcs4 counts code points, so a character
    // outside the basic plane counts once and not as two UTF-16 units.
    if (name.split(QChar(u'/')).size() > 5 || name.toUcs4().size() > 180 || name.startsWith(QChar(u'.')))
        refuse(PROTECTED_TARGET);
}

// Names are joined to dest as they stand, so they must come from a release that inspect_zip
// accepted. Existing files are overwritten, and files already written stay behind when a later one
// fails. The hashes are not compared here.
void extract_files(const QString &zip, const QString &prefix, const QStringList &names, const QString &dest,
                   const ReleaseProfile &profile)
{
    try {
        const Archive archive(zip);
        for (const QString &name : names) {
            const QString target = QDir(dest).filePath(name);
            if (!QDir().mkpath(QFileInfo(target).absolutePath()))
                throw IoError(QStringLiteral("Cannot create folder: ") + QFileInfo(target).absolutePath(), target);
            QFile file(target);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                throw IoError(file.errorString() + QStringLiteral(": ") + target, target);
            archive.read(archive.find(prefix + name), std::numeric_limits<qint64>::max() - 1, [&](QByteArrayView block) {
                if (file.write(block.data(), block.size()) != block.size())
                    throw IoError(file.errorString() + QStringLiteral(": ") + target, target);
            });
            // Buffered data may fail only when it is written out, for example on a full disk, so
            // the flush is checked before close.
            if (!file.flush())
                throw IoError(file.errorString() + QStringLiteral(": ") + target, target);
            file.close();
            const auto mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                              QFileDevice::ReadOther;
            const auto exec = QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
            // Modes come from here and not from the archive: 0755 for the program file, 0644 for
            // the rest.
            file.setPermissions(name == profile.executable ? mode | exec : mode);
        }
    } catch (const ReaderFailure &failure) {
        throw IoError(failure.text, zip);
    }
}

// The outer layer of inspect: it adds the trace and turns a ReaderFailure into a ValueError with
// the reader's own text, so callers never see the internal type. A ValueError from a broken rule
// passes through unchanged.
Json inspect_zip(const QString &path, const QString &current_version, const QString &installed_root,
                 const ReleaseProfile &profile)
{
    return diagnostics::trace("update", QStringLiteral("ravelk.release_zip.inspect_zip"), [&]() -> Json {
        try {
            return inspect(path, current_version, installed_root, profile);
        } catch (const ReaderFailure &failure) {
            throw ValueError(QString::fromUtf8(CANNOT_VERIFY) + failure.text);
        }
    });
}

} // namespace ravelk::updater
