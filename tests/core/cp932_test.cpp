// The CP932 codec against the Windows code page: the characters that differ
// between Shift_JIS tables are pinned one by one.
#include "core/cp932.h"

#include <gtest/gtest.h>

namespace ravelk {
namespace {

// One row of the table: a text and the bytes it must become. A row without bytes demands that
// encode returns no value and can_encode returns false.
struct EncodeCase {
    const char *label;
    QString text;
    std::optional<QByteArray> bytes;  // no value: refused
};

TEST(Cp932, EncodesStrictlyLikeTheWindowsCodePage)
{
    const EncodeCase cases[] = {
        {"ascii", QStringLiteral("JA1ABC 599"), QByteArray("JA1ABC 599")},
        {"backslash stays 0x5C", QStringLiteral("\\"), QByteArray("\x5C")},
        {"tilde stays 0x7E", QStringLiteral("~"), QByteArray("\x7E")},
        {"yen sign refused", QStringLiteral("¥"), std::nullopt},
        {"wave dash refused", QStringLiteral("〜"), std::nullopt},
        {"fullwidth tilde", QStringLiteral("～"), QByteArray("\x81\x60")},
        {"minus sign refused", QStringLiteral("−"), std::nullopt},
        {"fullwidth hyphen-minus", QStringLiteral("－"), QByteArray("\x81\x7C")},
        {"double vertical line refused", QStringLiteral("‖"), std::nullopt},
        {"parallel to", QStringLiteral("∥"), QByteArray("\x81\x61")},
        {"emoji refused", QStringLiteral("😀"), std::nullopt},
        {"kanji", QStringLiteral("東京"), QByteArray("\x93\x8C\x8B\x9E")},
        {"halfwidth katakana", QStringLiteral("ｱ"), QByteArray("\xB1")},
        {"NEC circled digit", QStringLiteral("①"), QByteArray("\x87\x40")},
        {"IBM extension kanji", QStringLiteral("髙"), QByteArray("\xFB\xFC")},
        {"one bad character refuses all", QStringLiteral("OK 😀"), std::nullopt},
        {"empty", QString(), QByteArray()},
    };
    // The label goes into the trace, so a failure in the shared checks below still tells which row
    // caused it.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const auto got = cp932::encode(c.text);
        // This has to end the test on a mismatch: the block below reads c.bytes whenever got has a
        // value, so both must agree first.
        ASSERT_EQ(got.has_value(), c.bytes.has_value());
        EXPECT_EQ(cp932::can_encode(c.text), c.bytes.has_value());
        if (got) {
            // Hex text keeps a failure readable: the kanji row compares as 938c8b9e.
            EXPECT_EQ(got->toHex().toStdString(), c.bytes->toHex().toStdString());
            EXPECT_EQ(cp932::decode(*got), c.text);
        }
    }
}

TEST(Cp932, DecodingReplacesOrRefusesInvalidBytes)
{
    EXPECT_EQ(cp932::decode(QByteArray("\x93\x8C\x8B\x9E")), QStringLiteral("東京"));
    EXPECT_EQ(cp932::decode(QByteArray("\x5C\x7E")), QStringLiteral("\\~"));
    // 0x81 0x20 is a lead byte with an invalid trail byte; 0xA0 is unassigned.
    const QString replaced = cp932::decode(QByteArray("A\x81\x20" "B\xA0" "C"));
    // The bad lead byte alone becomes U+FFFD and its 0x20 survives as a blank. The input literal
    // is split because a hex escape takes every hex digit after it, so \x20 followed by B would be
    // read as one number.
    EXPECT_EQ(replaced, QStringLiteral("A\uFFFD B\uFFFDC")) << replaced.toStdString();
    EXPECT_FALSE(cp932::decode_strict(QByteArray("A\x81\x20")).has_value());
    EXPECT_FALSE(cp932::decode_strict(QByteArray("\xA0")).has_value());
    // The 0xA0 refused just above is valid here, as the trail byte of 0x82.
    EXPECT_EQ(cp932::decode_strict(QByteArray("\x82\xA0")), QStringLiteral("あ"));
}

} // namespace
} // namespace ravelk
