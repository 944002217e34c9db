#include "core/diagnostics.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace ravelk;

namespace {

class DiagnosticsTest : public ::testing::Test {
protected:
    void SetUp() override { diagnostics::configure(dir.path()); }
    void TearDown() override { diagnostics::configure(QString()); }
    QString file(const QString &name) const { return QDir(dir.path()).filePath(name); }
    QTemporaryDir dir;
};

TEST_F(DiagnosticsTest, RecordFormat)
{
    diagnostics::event("app", QStringLiteral("hello"));
    diagnostics::event("radio", QStringLiteral("failed"), QStringLiteral("timeout"));
    const QString app = QString::fromUtf8(test::read_file(file("app.log")));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\+00:00 INFO hello\\n$"))
                    .match(app).hasMatch())
        << app.toStdString();
    const QString radio = QString::fromUtf8(test::read_file(file("radio.log")));
    EXPECT_TRUE(radio.endsWith(QStringLiteral(" ERROR failed: timeout\n"))) << radio.toStdString();
}

TEST_F(DiagnosticsTest, UnknownCategoryIsRefused)
{
    EXPECT_THROW(diagnostics::event("nope", QStringLiteral("x")), std::invalid_argument);
    EXPECT_FALSE(QFile::exists(file("nope.log")));
}

TEST_F(DiagnosticsTest, NulBecomesQuestionMarkAndTextIsCut)
{
    QString text = QStringLiteral("a");
    text += QChar(0);
    text += QString(20000, QChar(u'x'));
    diagnostics::event("tx", text);
    const QString got = QString::fromUtf8(test::read_file(file("tx.log")));
    EXPECT_TRUE(got.contains(QStringLiteral("INFO a?x")));
    const int start = got.indexOf(QStringLiteral("INFO ")) + 5;
    EXPECT_EQ(got.size() - start - 1, diagnostics::MAX_TEXT);
}

TEST_F(DiagnosticsTest, RotatesBeforeExceedingMaxBytes)
{
    test::write_file(file("audio.log"), QByteArray(diagnostics::MAX_BYTES - 10, 'a'));
    test::write_file(file("audio.log.1"), QByteArray("one"));
    diagnostics::event("audio", QStringLiteral("new record"));
    EXPECT_EQ(test::read_file(file("audio.log.2")), QByteArray("one"));
    EXPECT_EQ(test::read_file(file("audio.log.1")).size(), diagnostics::MAX_BYTES - 10);
    EXPECT_TRUE(test::read_file(file("audio.log")).endsWith("INFO new record\n"));
}

} // namespace
