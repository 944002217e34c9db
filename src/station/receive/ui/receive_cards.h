#pragma once
// Receive and transmit cards, and the card list that holds the newest 30.
#include <QDateTime>
#include <QFrame>
#include <QString>
#include <optional>

class QLabel;
class QMouseEvent;
class QScrollArea;
class QVBoxLayout;

namespace ravelk {

// A card's stamp: the UTC time in the display zone as "21:04:33 JST"
// ("UTC" shows UTC, any other zone name the fixed UTC+09:00 zone).
QString card_stamp(const QDateTime &utc, const QString &zone_name);

// One received or sent text.
class ReceiveCard : public QFrame {
    Q_OBJECT
public:
    ReceiveCard(const QString &stamp, const QString &text, const QString &direction = QStringLiteral("RX"),
                int font_size = 14, QWidget *parent = nullptr);

    QString text_value;
    bool finalized = true; // false while the card is the live provisional card
    std::optional<QDateTime> when_utc;

    QLabel *stamp_label = nullptr;
    QLabel *direction_label = nullptr;
    QLabel *body = nullptr;
    QLabel *entity_label = nullptr;

    // Shows the entity's name (elided to 140 px) with a tooltip naming the
    // callsign; hidden when the name is empty.
    void set_entity(const QString &callsign, const QString &name);
    // The provisional card of live mode: not clickable, "RX…", arrow cursor.
    void make_provisional();
    // The provisional card becomes a finished receive card for the text.
    void finish(const QString &text);
    void set_text(const QString &text);

signals:
    void clicked(const QString &text);

protected:
    void mousePressEvent(QMouseEvent *event) override;
};

// The card list of the Decode group: a scroll area over a host widget whose
// top-aligned layout holds cards only, oldest first.
class CardList {
public:
    static constexpr int MAX_CARDS = 30;

    // Uses the window's widgets; the layout must hold cards only.
    CardList(QScrollArea *scroll, QVBoxLayout *layout) : scroll_(scroll), layout_(layout) {}

    // Appends the card, deletes the oldest while more than 30 are held and
    // scrolls to the end once the layout has settled.
    void append(ReceiveCard *card);
    void remove(ReceiveCard *card);
    void scroll_to_end_later();
    int count() const;
    ReceiveCard *card(int index) const;

private:
    QScrollArea *scroll_ = nullptr;
    QVBoxLayout *layout_ = nullptr;
};

} // namespace ravelk
