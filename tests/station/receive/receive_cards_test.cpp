// Receive and transmit cards and the card list.
#include "station/receive/ui/receive_cards.h"

#include <QApplication>
#include <QTimeZone>
#include <QLabel>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace ravelk {
namespace {

// Checks the cards that show received and sent text, first alone and then inside the list that
// holds them. A card is born finished; make_provisional turns it into a growing one that ignores
// clicks, and finish gives it its final text and makes it clickable again. The list owns what is
// appended to it and deletes the oldest card beyond thirty. The stamp cases convert UTC to the
// display zone: 12:04:33 UTC is nine hours later in JST, 21:04:33, and 15:00:05 UTC passes
// midnight to 00:00:05.
TEST(ReceiveCards, StampInTheDisplayZone)
{
    const QDateTime utc(QDate(2026, 12, 17), QTime(12, 4, 33), QTimeZone::utc());
    EXPECT_EQ(card_stamp(utc, QStringLiteral("JST")), QStringLiteral("21:04:33 JST"));
    EXPECT_EQ(card_stamp(utc, QStringLiteral("UTC")), QStringLiteral("12:04:33 UTC"));
    EXPECT_EQ(card_stamp(utc, QStringLiteral("EST")), QStringLiteral("21:04:33 JST")) << "any other name is JST";
    EXPECT_EQ(card_stamp(QDateTime(QDate(2026, 12, 17), QTime(15, 0, 5), QTimeZone::utc()), QStringLiteral("JST")),
              QStringLiteral("00:00:05 JST"));
}

TEST(ReceiveCards, ObjectNamesAndPlainText)
{
    struct Case {
        const char *direction;
        const char *card;
        const char *label;
    } cases[] = {{"RX", "rxCard", "cardRX"}, {"TX", "txCard", "cardTX"}, {"??", "rxCard", "cardRX"}};
    for (const auto &c : cases) {
        // The text carries markup on purpose: received characters must be shown as they came, with
        // "<b>" visible and nothing turned bold.
        ReceiveCard card(QStringLiteral("21:04:33 JST"), QStringLiteral("<b>CQ</b> DE JX1XXX"),
                         QString::fromLatin1(c.direction), 16);
        EXPECT_EQ(card.objectName(), QLatin1String(c.card));
        EXPECT_EQ(card.direction_label->objectName(), QLatin1String(c.label));
        EXPECT_EQ(card.stamp_label->objectName(), QLatin1String("cardTime"));
        EXPECT_EQ(card.direction_label->text(), QLatin1String(c.direction));
        EXPECT_EQ(card.body->textFormat(), Qt::PlainText);
        EXPECT_EQ(card.body->text(), QStringLiteral("<b>CQ</b> DE JX1XXX"));
        EXPECT_EQ(card.body->font().pointSize(), 16);
        EXPECT_TRUE(card.body->wordWrap());
        EXPECT_EQ(card.entity_label->width(), 145);
        EXPECT_TRUE(card.entity_label->isHidden());
        EXPECT_EQ(card.cursor().shape(), Qt::PointingHandCursor);
        // A new card counts as finished without a call to finish.
        EXPECT_TRUE(card.finalized);
    }
}

TEST(ReceiveCards, ClicksOnlyOnFinishedCards)
{
    ReceiveCard card(QStringLiteral("21:04:33 JST"), QStringLiteral("CQ"), QStringLiteral("RX"));
    // The card is never laid out by a window, so it gets a size here; mouseClick without a
    // position aims at the centre of the widget.
    card.resize(400, 40);
    QSignalSpy spy(&card, &ReceiveCard::clicked);
    card.make_provisional();
    EXPECT_EQ(card.direction_label->text(), QStringLiteral("RX…"));
    EXPECT_EQ(card.cursor().shape(), Qt::ArrowCursor);
    QTest::mouseClick(&card, Qt::LeftButton);
    EXPECT_EQ(spy.count(), 0) << "the provisional card does nothing";
    card.finish(QStringLiteral("CQ DE JX1XXX"));
    EXPECT_EQ(card.direction_label->text(), QStringLiteral("RX"));
    QTest::mouseClick(&card, Qt::RightButton);
    EXPECT_EQ(spy.count(), 0) << "only the left button";
    QTest::mouseClick(&card, Qt::LeftButton);
    ASSERT_EQ(spy.count(), 1);
    // The signal carries the text given to finish, not the "CQ" the card was built with.
    EXPECT_EQ(spy.at(0).at(0).toString(), QStringLiteral("CQ DE JX1XXX"));
    EXPECT_EQ(card.body->text(), QStringLiteral("CQ DE JX1XXX"));
}

// With an empty name the label stays hidden, but the tooltip still gives the call. With a name,
// both appear as "JA1ABC / Japan".
TEST(ReceiveCards, EntityLabelShowsOnlyAKnownName)
{
    ReceiveCard card(QStringLiteral("x"), QStringLiteral("CQ DE JX1XXX"));
    card.set_entity(QStringLiteral("JX1XXX"), QString());
    EXPECT_TRUE(card.entity_label->isHidden());
    EXPECT_EQ(card.entity_label->toolTip(), QStringLiteral("JX1XXX"));
    card.set_entity(QStringLiteral("JA1ABC"), QStringLiteral("Japan"));
    EXPECT_FALSE(card.entity_label->isHidden());
    EXPECT_EQ(card.entity_label->text(), QStringLiteral("Japan"));
    EXPECT_EQ(card.entity_label->toolTip(), QStringLiteral("JA1ABC / Japan"));
    // Sixty wide letters cannot fit the 145 pixel label, so the text is cut to at most 140 pixels
    // and ends in an ellipsis (U+2026). The tooltip keeps the full name.
    const QString long_name = QString(60, QChar('W'));
    card.set_entity(QStringLiteral("JA1ABC"), long_name);
    EXPECT_TRUE(card.entity_label->text().endsWith(QChar(0x2026)));
    EXPECT_LE(QFontMetrics(card.entity_label->font()).horizontalAdvance(card.entity_label->text()), 140);
    EXPECT_EQ(card.entity_label->toolTip(), QStringLiteral("JA1ABC / ") + long_name);
}

TEST(ReceiveCards, ListKeepsTheNewestThirty)
{
    QScrollArea scroll;
    auto *host = new QWidget;
    auto *layout = new QVBoxLayout(host);
    scroll.setWidget(host);
    scroll.setWidgetResizable(true);
    CardList list(&scroll, layout);
    // A QPointer turns null when its object is deleted, so the test can prove the deletion without
    // touching freed memory.
    QPointer<ReceiveCard> first;
    for (int i = 1; i <= 31; ++i) {
        auto *card = new ReceiveCard(QStringLiteral("t"), QString::number(i),
                                     i % 2 ? QStringLiteral("RX") : QStringLiteral("TX"));
        if (i == 1)
            first = card;
        list.append(card);
    }
    // No event loop runs between the last append and these checks, so the oldest card must be
    // deleted at once and not left to deleteLater. Cards 2 to 31 remain, at indexes 0 to 29.
    EXPECT_EQ(list.count(), 30);
    EXPECT_TRUE(first.isNull()) << "the 31st card deletes the oldest";
    EXPECT_EQ(list.card(0)->text_value, QStringLiteral("2"));
    EXPECT_EQ(list.card(29)->text_value, QStringLiteral("31"));
    QPointer<ReceiveCard> last = list.card(29);
    // remove deletes the card as well as taking it out of the layout, so callers must not use the
    // pointer afterwards.
    list.remove(last);
    EXPECT_TRUE(last.isNull());
    EXPECT_EQ(list.count(), 29);
}

} // namespace
} // namespace ravelk
