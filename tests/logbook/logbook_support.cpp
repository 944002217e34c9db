/*
 * Points the installation root and the diagnostics at a temporary folder while a ScratchRoot
 * lives, reads back the lines logged there, and starts this same test executable again as a child
 * limited by a gtest filter.
 */
#include "logbook/logbook_support.h"

#include "core/diagnostics.h"
#include "core/paths.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcessEnvironment>

namespace ravelk::test {

ScratchRoot::ScratchRoot()
{
    paths::override_root(dir_.path(), false);
    diagnostics::configure(path("var/diagnostics"));
}

ScratchRoot::~ScratchRoot()
{
    paths::override_root({});
}

QString ScratchRoot::path(const QString &relative) const
{
    return relative.isEmpty() ? dir_.path() : QDir(dir_.path()).filePath(relative);
}

QStringList ScratchRoot::diagnostics(const QString &category) const
{
    const QString text = QString::fromUtf8(read_file(path("var/diagnostics/" + category + ".log")));
    // Skipping empty parts drops the piece after the final newline, so the list's size equals the
    // number of non-empty lines.
    return text.split(u'\n', Qt::SkipEmptyParts);
}

std::unique_ptr<QProcess> start_child(const QString &filter, const QString &role)
{
    auto child = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("RAVELK_LOGBOOK_CHILD"), role);
    child->setProcessEnvironment(env);
    // The child's stderr goes straight to this process's stderr, while its stdout stays readable
    // through the returned QProcess.
    child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child->start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--gtest_filter=") + filter, QStringLiteral("--gtest_brief=1")});
    child->waitForStarted();
    return child;
}

} // namespace ravelk::test
