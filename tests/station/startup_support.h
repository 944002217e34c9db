#pragma once
// Helpers of the start-up tests: a prompts object that records instead of
// showing, and standard-error capture.
#include "core/diagnostics.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/ui/prompts.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <cstdio>
#include <unistd.h>

namespace ravelk::test {

struct RecordingPrompts : Prompts {
    struct Shown {
        Kind kind;
        QString title, text;
    };
    std::vector<Shown> shown;
    void message(Kind kind, QWidget *, const QString &title, const QString &text) override
    {
        shown.push_back({kind, title, text});
    }
    bool question(QWidget *, const QString &, const QString &, bool default_yes) override { return default_yes; }
};

// Installs a recording prompts object for the life of the scope.
class PromptsScope {
public:
    PromptsScope() { set_prompts(&recorder); }
    ~PromptsScope() { set_prompts(nullptr); }
    RecordingPrompts recorder;
};

// Gives a test installation root the source tree's catalogues, so that the
// windows built there keep the display language of the tests.
inline void link_language(const QString &root)
{
    QDir().mkpath(root);
    QFile::link(QDir(source_dir()).filePath(QStringLiteral("language")), QDir(root).filePath(QStringLiteral("language")));
}

// Puts back the tests' display language after a test configured another.
inline void restore_language()
{
    i18n::configure(QStringLiteral("ja"), QDir(source_dir()).filePath(QStringLiteral("language")));
}

// A temporary installation root for the life of a test: the program's
// folders, settings and diagnostics live there, with the source tree's
// catalogues; afterwards the tests' root and language come back.
class TemporaryRoot {
public:
    TemporaryRoot()
    {
        link_language(dir_.path());
        paths::override_root(dir_.path(), true);
        diagnostics::configure(filePath(QStringLiteral("var/diagnostics")));
    }
    ~TemporaryRoot()
    {
        restore_language();
        diagnostics::configure(QString());
        paths::override_root(QString());
    }
    TemporaryRoot(const TemporaryRoot &) = delete;
    TemporaryRoot &operator=(const TemporaryRoot &) = delete;

    QString path() const { return dir_.path(); }
    QString filePath(const QString &name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
};

} // namespace ravelk::test
