#include "core/paths.h"

#include "core/error.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <filesystem>
#include <mutex>
#include <system_error>

// The resources live in a static library: their registration must be pulled in.
static void init_resources()
{
    Q_INIT_RESOURCE(assets);
}

#ifndef RAVELK_SOURCE_DIR
#define RAVELK_SOURCE_DIR ""
#endif
#ifndef RAVELK_BINARY_DIR
#define RAVELK_BINARY_DIR ""
#endif

namespace ravelk::paths {
namespace {

struct Override {
    std::mutex m;
    QString root;
    bool packaged = false;
};

// Read from any thread, also while the process ends: never destroyed.
Override &override_state()
{
    static auto *o = new Override;
    return *o;
}

QString executable_dir()
{
#ifdef _WIN32
    if (QCoreApplication::instance())
        return QFileInfo(QCoreApplication::applicationFilePath()).canonicalPath();
    return {};
#else
    // The kernel's own record of the running file, with links resolved.
    return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).absolutePath();
#endif
}

bool is_inside(const QString &path, const QString &folder)
{
    return !folder.isEmpty() && (path == folder || path.startsWith(folder + QChar(u'/')));
}

} // namespace

void override_root(const QString &root, bool packaged)
{
    auto &o = override_state();
    std::lock_guard guard(o.m);
    o.root = root;
    o.packaged = packaged;
}

bool is_packaged_release()
{
    {
        auto &o = override_state();
        std::lock_guard guard(o.m);
        if (!o.root.isEmpty())
            return o.packaged;
    }
    // A development build runs from the build tree it was built in (the
    // program at its top, the test programs below it); an installed copy
    // runs from anywhere else.
    const QString build = QFileInfo(QStringLiteral(RAVELK_BINARY_DIR)).canonicalFilePath();
    return !is_inside(executable_dir(), build);
}

QString app_root()
{
    {
        auto &o = override_state();
        std::lock_guard guard(o.m);
        if (!o.root.isEmpty())
            return o.root;
    }
    if (is_packaged_release())
        return executable_dir();
    return QFileInfo(QStringLiteral(RAVELK_SOURCE_DIR)).canonicalFilePath();
}

RuntimeDirs ensure_runtime_dirs()
{
    const QDir root(app_root());
    RuntimeDirs dirs{root.absolutePath(), root.absoluteFilePath(QStringLiteral("config")),
                     root.absoluteFilePath(QStringLiteral("logdata")),
                     root.absoluteFilePath(QStringLiteral("var"))};
    for (const QString &dir : {dirs.config, dirs.logdata, dirs.var}) {
        std::error_code error;
        const std::filesystem::path path(dir.toStdString());
        std::filesystem::create_directories(path, error);
        if (!error && !std::filesystem::is_directory(path, error) && !error)
            error = std::make_error_code(std::errc::not_a_directory);
        if (error)
            throw IoError(QStringLiteral("Cannot create folder %1: %2")
                              .arg(QDir::toNativeSeparators(dir), QString::fromLocal8Bit(error.message())),
                          dir);
    }
    return dirs;
}

QString resource_path(const QString &relative)
{
    static std::once_flag once;
    std::call_once(once, init_resources);
    return QStringLiteral(":/") + relative;
}

} // namespace ravelk::paths
