/*
 * Builds the cards for received and sent texts and keeps their list short. A card holds its text
 * twice, in text_value for the clicked signal and in the body label for display, and set_text
 * changes both together. A live card goes through make_provisional, then set_text as the run
 * grows, then finish, and reacts to clicks only once finalized. CardList works directly on the
 * window's layout: append and remove delete cards, so pointers to them must not be kept beyond
 * that.
 */
#include "station/receive/ui/receive_cards.h"

#include "core/timebase.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace ravelk {

QString card_stamp(const QDateTime &utc, const QString &zone_name)
{
    // The zone name is normalised first, so the time and the name printed after it come from the
    // same zone. 12:04:33 UTC becomes "21:04:33 JST".
    const QString shown_zone = timebase::zone_name(zone_name);
    const QDateTime shown = utc.toTimeZone(timebase::display_zone(shown_zone));
    return shown.toString(QStringLiteral("HH:mm:ss")) + QLatin1Char(' ') + shown_zone;
}

ReceiveCard::ReceiveCard(const QString &stamp, const QString &text, const QString &direction, int font_size,
                         QWidget *parent)
    : QFrame(parent), text_value(text)
{
    // Any direction other than "TX" gets the receive styling, though the label shows the direction
    // as given.
    const bool tx = direction == QLatin1String("TX");
    setObjectName(tx ? QStringLiteral("txCard") : QStringLiteral("rxCard"));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 3, 8, 3);
    row->setSpacing(6);

    stamp_label = new QLabel(stamp, this);
    stamp_label->setObjectName(QStringLiteral("cardTime"));
    stamp_label->setTextFormat(Qt::PlainText);
    row->addWidget(stamp_label, 0, Qt::AlignTop);

    direction_label = new QLabel(direction, this);
    direction_label->setObjectName(tx ? QStringLiteral("cardTX") : QStringLiteral("cardRX"));
    direction_label->setTextFormat(Qt::PlainText);
    row->addWidget(direction_label, 0, Qt::AlignTop);

    auto *bar = new QLabel(QStringLiteral("|"), this);
    row->addWidget(bar, 0, Qt::AlignTop);

    body = new QLabel(this);
    // Plain text keeps QLabel from interpreting decoded characters as markup; its default is to
    // guess.
    body->setTextFormat(Qt::PlainText);
    body->setText(text);
    body->setWordWrap(true);
    QFont font = body->font();
    // A size of zero or less falls back to 14, since QFont needs a positive point size.
    font.setPointSize(font_size > 0 ? font_size : 14);
    body->setFont(font);
    body->setMinimumWidth(0);
    // With the width hint ignored and no minimum, a long text wraps within the list instead of
    // widening it.
    body->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(body, 1);

    entity_label = new QLabel(this);
    entity_label->setTextFormat(Qt::PlainText);
    entity_label->setWordWrap(false);
    entity_label->setFixedWidth(145);
    entity_label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    entity_label->setStyleSheet(QStringLiteral("color:#735239; font-size:11px;"));
    entity_label->hide();
    row->addWidget(entity_label, 0, Qt::AlignRight | Qt::AlignTop);
}

void ReceiveCard::set_entity(const QString &callsign, const QString &name)
{
    // The name is cut to 140 px to fit the fixed 145 px label; the tooltip keeps it whole.
    entity_label->setText(name.isEmpty() ? QString()
                                         : QFontMetrics(entity_label->font()).elidedText(name, Qt::ElideRight, 140));
    entity_label->setToolTip(name.isEmpty() ? callsign : callsign + QStringLiteral(" / ") + name);
    entity_label->setVisible(!name.isEmpty());
}

void ReceiveCard::make_provisional()
{
    finalized = false;
    direction_label->setText(QStringLiteral("RX…"));
    setCursor(Qt::ArrowCursor);
}

void ReceiveCard::finish(const QString &text)
{
    set_text(text);
    finalized = true;
    direction_label->setText(QStringLiteral("RX"));
    setCursor(Qt::PointingHandCursor);
}

void ReceiveCard::set_text(const QString &text)
{
    text_value = text;
    body->setText(text);
}

void ReceiveCard::mousePressEvent(QMouseEvent *event)
{
    // A provisional card stays silent because its text is still changing. The signal goes out
    // before the base class sees the press, so the card must still exist when directly connected
    // slots return.
    if (event->button() == Qt::LeftButton && finalized)
        emit clicked(text_value);
    QFrame::mousePressEvent(event);
}

void CardList::append(ReceiveCard *card)
{
    layout_->addWidget(card);
    while (layout_->count() > MAX_CARDS) {
        // takeAt hands the item to the caller, and deleting a layout item does not delete its
        // widget, so both are deleted. The 31st card thus removes the first.
        QLayoutItem *item = layout_->takeAt(0);
        if (QWidget *widget = item->widget())
            delete widget;
        delete item;
    }
    scroll_to_end_later();
}

void CardList::remove(ReceiveCard *card)
{
    layout_->removeWidget(card);
    delete card;
}

void CardList::scroll_to_end_later()
{
    QPointer<QScrollArea> scroll = scroll_;
    // The scroll bar's maximum grows only after the new card is laid out, so the jump waits 20 ms.
    // Using the scroll area as context drops the call if it is destroyed first.
    QTimer::singleShot(20, scroll_, [scroll] {
        if (scroll)
            scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    });
}

int CardList::count() const
{
    return layout_->count();
}

ReceiveCard *CardList::card(int index) const
{
    // itemAt returns null for an index out of range, which is passed on as a null card.
    QLayoutItem *item = layout_->itemAt(index);
    return item ? qobject_cast<ReceiveCard *>(item->widget()) : nullptr;
}

} // namespace ravelk
