#include "core/paths.h"

#include "core/error.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <mutex>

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

Override &override_state()
{
    static Override o;
    return o;
}

QString executable_dir()
{
    if (QCoreApplication::instance())
        return QFileInfo(QCoreApplication::applicationFilePath()).canonicalPath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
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
    // A development build runs from the build tree it was built in.
    const QString build = QFileInfo(QStringLiteral(RAVELK_BINARY_DIR)).canonicalFilePath();
    return build.isEmpty() || executable_dir() != build;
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
        QFileInfo info(dir);
        if (info.exists() && !info.isDir())
            throw IoError(QStringLiteral("Not a directory: ") + dir, dir);
        if (!QDir().mkpath(dir))
            throw IoError(QStringLiteral("Cannot create directory: ") + dir, dir);
    }
    return dirs;
}

QString resource_path(const QString &relative)
{
    return QStringLiteral(":/") + relative;
}

} // namespace ravelk::paths
