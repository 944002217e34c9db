// The operator's text of an error: the project's errors read through the
// catalogue (what they show), other errors as their site asks, and a stored
// error of no known kind as the site's fallback.
#include "core/error.h"
#include "core/error_text.h"
#include "core/i18n.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <functional>
#include <stdexcept>

namespace ravelk {
namespace {

// A catalogue entry and its two texts.
const char KEY[] = "ui.1e76a5897ff2b86a";
const QString SOURCE = QStringLiteral("Audio IN: 未設定");
const QString ENGLISH = QStringLiteral("Audio IN: not set");

// An error that shows a key while its message carries a detail beside it.
class KeyedError : public Error {
public:
    // The message and the shown text differ on purpose: the message reads "key: port 7" while
    // shown gives the key alone. If error_text used the message, the catalogue lookup would not
    // find the key.
    KeyedError(const QString &key, const QString &detail) : Error(key + QStringLiteral(": ") + detail), key_(key) {}
    QString shown() const override { return key_; }

private:
    QString key_;
};

// The active language belongs to the whole process, so each test selects English and hands
// Japanese back to the tests that follow.
class ErrorTextTest : public ::testing::Test {
protected:
    void SetUp() override { i18n::configure(QStringLiteral("en"), test::source_dir() + QStringLiteral("/language")); }
    void TearDown() override { i18n::configure(QStringLiteral("ja"), test::source_dir() + QStringLiteral("/language")); }
};

TEST_F(ErrorTextTest, AnExceptionReadsAsItsSiteAsks)
{
    struct Case {
        const char *name;
        std::function<void()> raise;
        // Matters only for errors that are not the project's own; the row with Error(KEY) and
        // Verbatim still expects the English text.
        ForeignText foreign;
        QString expected;
    };
    // The same key is thrown as a project error and as a std::runtime_error, under both settings,
    // so the rows differ only in who raised it. Text without a catalogue entry, such as "disk
    // full", comes back as it is.
    const std::vector<Case> cases = {
        {"own error, catalogue key", [] { throw Error(KEY); }, ForeignText::Translated, ENGLISH},
        {"own error, Japanese source text", [] { throw ValueError(SOURCE); }, ForeignText::Translated, ENGLISH},
        {"own error, text the catalogue cannot place", [] { throw IoError(QStringLiteral("disk full")); },
         ForeignText::Translated, QStringLiteral("disk full")},
        {"own error showing a key beside its detail", [] { throw KeyedError(QString::fromLatin1(KEY), "port 7"); },
         ForeignText::Translated, ENGLISH},
        {"own error stays translated where others read verbatim", [] { throw Error(KEY); }, ForeignText::Verbatim,
         ENGLISH},
        {"another library's key, translated", [] { throw std::runtime_error(KEY); }, ForeignText::Translated,
         ENGLISH},
        {"another library's key, verbatim", [] { throw std::runtime_error(KEY); }, ForeignText::Verbatim,
         QString::fromLatin1(KEY)},
        {"another library's Japanese text, verbatim", [] { throw std::runtime_error(SOURCE.toStdString()); },
         ForeignText::Verbatim, SOURCE},
        {"another library's plain text", [] { throw std::invalid_argument("stoi"); }, ForeignText::Translated,
         QStringLiteral("stoi")},
    };
    for (const auto &c : cases) {
        try {
            c.raise();
            ADD_FAILURE() << c.name << ": nothing was raised";
        } catch (const std::exception &e) {
            // The error arrives as a plain std::exception reference, so error_text must find out
            // from the object itself whether it is a project error.
            EXPECT_EQ(error_text(e, c.foreign), c.expected) << c.name;
        }
    }
}

TEST_F(ErrorTextTest, AStoredErrorReadsTheSameAndFallsBackForUnknownKinds)
{
    struct Case {
        const char *name;
        std::exception_ptr error;
        QString unknown;  // empty: the default fallback
        QString expected;
    };
    // The stored 7 is an int, outside the std::exception family, so there is no message to read
    // and the fallback steps in. The fallback is itself looked up in the catalogue: KEY comes out
    // as the English text. A null pointer means no error and gives an empty text.
    const std::vector<Case> cases = {
        {"no error", nullptr, {}, QString()},
        {"own error", std::make_exception_ptr(Error(KEY)), {}, ENGLISH},
        {"another library's error", std::make_exception_ptr(std::runtime_error(KEY)), {}, ENGLISH},
        {"unknown kind, default fallback", std::make_exception_ptr(7), {}, QStringLiteral("unknown error")},
        {"unknown kind, the site's fallback key", std::make_exception_ptr(7), QString::fromLatin1(KEY), ENGLISH},
        {"the site's fallback is not used for a known kind", std::make_exception_ptr(IoError("disk full")),
         QString::fromLatin1(KEY), QStringLiteral("disk full")},
    };
    for (const auto &c : cases) {
        // An empty unknown calls the form with one argument, so that the built-in fallback is
        // tested and not an empty one passed in.
        const QString text = c.unknown.isEmpty() ? error_text(c.error) : error_text(c.error, c.unknown);
        EXPECT_EQ(text, c.expected) << c.name;
    }
}

} // namespace
} // namespace ravelk
