/*
 * Checks that messages and questions go to a replaceable Prompts object, and that a run without a
 * usable display answers questions by itself and writes them to standard error. StderrCapture
 * redirects the process's error stream to a temporary file for the first test. The second test
 * installs its own recorder and takes it out again before the recorder goes out of scope.
 */
#include "core/ui/prompts.h"

#include <QTemporaryFile>
#include <cstdio>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace ravelk;

namespace {

// Captures what is written on standard error while it lives.
class StderrCapture {
public:
    StderrCapture()
    {
        file.open();
        // Text still buffered from before must reach the real stream, or it would land in the
        // capture file.
        std::fflush(stderr);
        saved = dup(STDERR_FILENO);
        dup2(file.handle(), STDERR_FILENO);
    }
    ~StderrCapture() { restore(); }
    QString text()
    {
        // Restoring first flushes the last captured text into the file, so the read below sees it.
        restore();
        file.seek(0);
        return QString::fromUtf8(file.readAll());
    }

private:
    void restore()
    {
        // Both text() and the destructor come here; after the first call saved is -1 and the
        // second does nothing.
        if (saved < 0)
            return;
        std::fflush(stderr);
        dup2(saved, STDERR_FILENO);
        close(saved);
        saved = -1;
    }
    QTemporaryFile file;
    int saved = -1;
};

TEST(PromptsTest, HeadlessDisplayNeverWaitsForAClick)
{
    // The tests run on the offscreen platform: no one could click a box.
    Prompts &prompts = ravelk::prompts();
    EXPECT_NE(dynamic_cast<UnattendedPrompts *>(&prompts), nullptr);

    StderrCapture capture;
    prompts.critical(nullptr, QStringLiteral("Ravelk：起動できません"), QStringLiteral("line one\nline two"));
    EXPECT_FALSE(prompts.question(nullptr, QStringLiteral("Delete"), QStringLiteral("Delete all?"), false));
    EXPECT_TRUE(prompts.question(nullptr, QStringLiteral("Update"), QStringLiteral("Apply?"), true));
    const QString text = capture.text();
    EXPECT_TRUE(text.contains(QStringLiteral("critical: Ravelk：起動できません: line one\nline two\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("question: Delete: Delete all? -> no\n")));
}

TEST(PromptsTest, AnInjectedPromptsObjectReceivesEveryMessage)
{
    struct Recorder : Prompts {
        QStringList seen;
        void message(Kind kind, QWidget *, const QString &title, const QString &text) override
        {
            seen << QStringLiteral("%1|%2|%3").arg(int(kind)).arg(title, text);
        }
        bool question(QWidget *, const QString &, const QString &, bool) override { return true; }
    } recorder;
    set_prompts(&recorder);
    prompts().warning(nullptr, QStringLiteral("T"), QStringLiteral("x"));
    const bool answer = prompts().question(nullptr, QStringLiteral("Q"), QStringLiteral("y"), false);
    // A null pointer brings the default object back, so the message after it must not appear in
    // seen.
    set_prompts(nullptr);
    prompts().information(nullptr, QStringLiteral("after"), QStringLiteral("reset"));
    EXPECT_EQ(recorder.seen, QStringList{QStringLiteral("1|T|x")});
    EXPECT_TRUE(answer);
}

} // namespace
