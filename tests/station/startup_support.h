#pragma once
// Helpers of the start-up tests: a prompts object that records instead of
// showing, and standard-error capture.
#include "core/i18n.h"
#include "core/ui/prompts.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QStringList>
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

} // namespace ravelk::test
