#pragma once
// Release ZIPs for the updater tests, written with libzip: a complete,
// valid release of this build's profile that each test then spoils in one
// way.
#include "core/json.h"
#include "logbook/log_files.h"
#include "support/test_support.h"
#include "updater/release_zip.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <gtest/gtest.h>
#include <utility>
#include <vector>
#include <zip.h>

namespace ravelk::updater::test {

struct ZipEntry {
    QString name;
    QByteArray content;
    bool symlink = false;
    bool store = false;
};

// Writes the entries, in order, as a ZIP at path.
inline void write_entries(const QString &path, const std::vector<ZipEntry> &entries)
{
    QFile::remove(path);
    int code = 0;
    zip_t *za = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_EXCL, &code);
    ASSERT_NE(za, nullptr) << code;
    for (const ZipEntry &entry : entries) {
        zip_int64_t index = -1;
        if (entry.name.endsWith(QChar(u'/'))) {
            index = zip_dir_add(za, entry.name.toUtf8().constData(), ZIP_FL_ENC_UTF_8);
        } else {
            // libzip owns the copy from here on and frees it with the source.
            auto *copy = static_cast<char *>(malloc(size_t(std::max<qsizetype>(entry.content.size(), 1))));
            memcpy(copy, entry.content.constData(), size_t(entry.content.size()));
            zip_source_t *src = zip_source_buffer(za, copy, zip_uint64_t(entry.content.size()), 1);
            ASSERT_NE(src, nullptr);
            index = zip_file_add(za, entry.name.toUtf8().constData(), src, ZIP_FL_ENC_UTF_8);
            if (index < 0)
                zip_source_free(src);
        }
        ASSERT_GE(index, 0) << entry.name.toStdString() << ": " << zip_strerror(za);
        if (entry.store) {
            ASSERT_EQ(zip_set_file_compression(za, zip_uint64_t(index), ZIP_CM_STORE, 0), 0);
        }
        if (entry.symlink) {
            ASSERT_EQ(zip_file_set_external_attributes(za, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, 0120777u << 16), 0);
        }
    }
    ASSERT_EQ(zip_close(za), 0) << zip_strerror(za);
}

// A complete release: its files (in manifest order) and its manifest.
struct Release {
    QString version = QStringLiteral("1.30");
    QString prefix;
    std::vector<std::pair<QString, QByteArray>> files;
    Json manifest;
    std::vector<ZipEntry> extra;
    bool with_manifest = true;

    explicit Release(const QString &v = QStringLiteral("1.30"), const ReleaseProfile &profile = release_profile())
        : version(v)
    {
        files.push_back({profile.executable, profile.magic + QByteArray("program ") + v.toUtf8()});
        for (const QString &name : profile.hamlib_required)
            files.push_back({name, "content of " + name.toUtf8()});
        // The program's own catalogues where it has them (the helper reads
        // the installed one of its language), stand-ins for the others.
        for (const char *code : {"ja", "en", "ru", "zh", "ko", "id", "th", "es"}) {
            const QString name = QStringLiteral("language/%1.json").arg(QLatin1String(code));
            const QByteArray own = ravelk::test::read_file(QDir(ravelk::test::source_dir()).filePath(name));
            files.push_back({name, own.isEmpty() ? QByteArray("stand-in for ") + code : own});
        }
        manifest = {{"product", "RAVELK"}, {"format", 1}, {"platform", profile.platform.toStdString()},
                    {"config_schema", 1}, {"version", v.toStdString()}, {"files", Json::object()}};
        refresh();
    }

    // The install list and every hash from the files as they stand.
    void refresh()
    {
        Json install = Json::array();
        for (const auto &[name, content] : files)
            if (name != QLatin1String(VERSIONUP))
                install.push_back(name.toStdString());
        const Json list = {{"format", 1}, {"version", version.toStdString()}, {"install", install}};
        set_file(QString::fromLatin1(VERSIONUP), QByteArray::fromStdString(list.dump()));
        Json hashes = Json::object();
        for (const auto &[name, content] : files)
            hashes[name.toStdString()] = log_files::sha256_hex(content).toStdString();
        manifest["files"] = hashes;
    }

    void set_file(const QString &name, const QByteArray &content)
    {
        for (auto &[n, c] : files)
            if (n == name) {
                c = content;
                return;
            }
        files.push_back({name, content});
    }

    void write(const QString &path) const
    {
        std::vector<ZipEntry> entries;
        if (with_manifest)
            entries.push_back({prefix + QLatin1String(MANIFEST), QByteArray::fromStdString(manifest.dump(2))});
        for (const auto &[name, content] : files)
            entries.push_back({prefix + name, content});
        for (const ZipEntry &entry : extra)
            entries.push_back(entry);
        write_entries(path, entries);
    }

    // Lays the release out as an installed folder.
    void install(const QString &root) const
    {
        for (const auto &[name, content] : files) {
            const QString path = QDir(root).filePath(name);
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(content);
        }
        const QString path = QDir(root).filePath(QLatin1String(MANIFEST));
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray::fromStdString(manifest.dump(2)));
    }
};

} // namespace ravelk::updater::test
