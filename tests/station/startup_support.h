#pragma once
// Helpers of the start-up tests: a prompts object that records instead of
// showing, and standard-error capture.
#include "core/ui/prompts.h"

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

} // namespace ravelk::test
