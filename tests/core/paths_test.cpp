/*
 * Checks how the program finds its root folder, creates its runtime folders and loads its icon.
 * The root can be overridden for the whole process, so a test that sets an override clears it
 * again with a null QString; otherwise the tests after it would see a temporary folder as the
 * root.
 */
#include "core/app_identity.h"
#include "core/error.h"
#include "core/paths.h"
#include "support/test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <gtest/gtest.h>

using namespace ravelk;

namespace {

TEST(PathsTest, TheTestProgramIsADevelopmentBuildRootedInTheSourceTree)
{
    // The test programs run inside the build tree, like the development
    // build of the program itself.
    EXPECT_FALSE(paths::is_packaged_release());
    // The expected path is canonical, so a source tree reached through a symbolic link still
    // compares equal.
    EXPECT_EQ(paths::app_root(), QFileInfo(test::source_dir()).canonicalFilePath());
}

TEST(PathsTest, OverrideSetsRootAndKind)
{
    QTemporaryDir dir;
    paths::override_root(dir.path(), true);
    EXPECT_TRUE(paths::is_packaged_release());
    EXPECT_EQ(paths::app_root(), dir.path());
    paths::override_root(QString());
    EXPECT_FALSE(paths::is_packaged_release());
}

TEST(PathsTest, RuntimeFoldersAreCreatedAndAFileInTheWayIsAnError)
{
    QTemporaryDir dir;
    // Neither nested nor root exists yet, so ensure_runtime_dirs has to create the parents as
    // well.
    const QString root = QDir(dir.path()).filePath(QStringLiteral("nested/root"));
    paths::override_root(root, true);
    const paths::RuntimeDirs dirs = paths::ensure_runtime_dirs();
    EXPECT_EQ(dirs.root, root);
    EXPECT_EQ(dirs.config, root + QStringLiteral("/config"));
    EXPECT_EQ(dirs.logdata, root + QStringLiteral("/logdata"));
    EXPECT_EQ(dirs.var, root + QStringLiteral("/var"));
    for (const QString &folder : {dirs.config, dirs.logdata, dirs.var})
        EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_NO_THROW(paths::ensure_runtime_dirs()) << "existing folders are no error";

    // A plain file now has the name of the var folder, so the folder cannot be created; the
    // IoError must name that path both as data and in its text.
    QDir(dirs.var).removeRecursively();
    test::write_file(dirs.var, "not a folder");
    try {
        paths::ensure_runtime_dirs();
        ADD_FAILURE() << "no error";
    } catch (const IoError &error) {
        EXPECT_EQ(error.path(), dirs.var);
        EXPECT_TRUE(error.text().contains(dirs.var));
    }
    paths::override_root(QString());
}

TEST(PathsTest, ApplicationIconLoadsFromTheResources)
{
    EXPECT_TRUE(QFileInfo::exists(paths::resource_path(QStringLiteral("assets/ravelk.ico"))));
    EXPECT_TRUE(QFileInfo::exists(paths::resource_path(QStringLiteral("assets/ravelk.png"))));
    const QIcon icon = application_icon();
    ASSERT_FALSE(icon.isNull());
    EXPECT_FALSE(icon.pixmap(32, 32).isNull());
    EXPECT_FALSE(configure_app_identity()) << "no taskbar identity on this platform";
}

} // namespace
