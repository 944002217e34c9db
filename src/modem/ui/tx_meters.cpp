/*
 * Turns transmit readings into a small painted ALC gauge and two optional text rows. The gauge
 * setters reduce their input to a position, a colour and an optional FSK flag, then pass these to
 * one function that stores them and asks for a repaint only when one has changed. Painting works
 * from that stored state alone. The text rows are picked out of a multi-line string by prefix,
 * while the SWR colour is set on its own.
 */
#include "modem/ui/tx_meters.h"

#include "core/i18n.h"
#include "core/ui/widget_updates.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>

namespace ravelk {

std::optional<QString> swr_color(std::optional<double> value)
{
    // Limits are tested from the highest down, so the first match wins: 2.5 fails 2.8 and takes
    // the 2.2 colour.
    if (!value)
        return std::nullopt;
    if (*value >= 2.8)
        return QStringLiteral("#d00000");
    if (*value >= 2.2)
        return QStringLiteral("#d94324");
    if (*value >= 1.8)
        return QStringLiteral("#df7900");
    return std::nullopt;
}

ALCGauge::ALCGauge(QWidget *parent) : QWidget(parent)
{
    setFixedSize(125, 26);
    setToolTip(ravelk::tr("v115.alc_hint"));
}

QSize ALCGauge::sizeHint() const
{
    return {125, 26};
}

void ALCGauge::set_reading(double value, double gain, std::optional<double> onset, bool transmitting)
{
    QString colour;
    double position = 0.0;
    if (value < 2.0) {
        // Below 2.0 the bar does not follow the value: while transmitting it stands at 0.35 * 0.85
        // = 0.2975, just short of the threshold line.
        colour = QStringLiteral("#70cde5");
        position = transmitting ? THRESHOLD * 0.85 : 0.0;
    } else if (value == 2.0) {
        colour = QStringLiteral("#208341");
        position = THRESHOLD;
    } else {
        colour = QStringLiteral("#e88919");
        // The part above the threshold spans 118 units: 61 gives 0.35 + 0.65 * 0.5 = 0.675, and
        // 120 or more fills the bar.
        position = THRESHOLD + (1.0 - THRESHOLD) * std::min(1.0, (value - 2.0) / 118.0);
    }
    // Gain above the onset also turns an exact 2.0 orange; the tiny margin keeps a rounding
    // difference from counting as above.
    if (onset && value >= 2.0 && gain > *onset + 1e-09)
        colour = QStringLiteral("#e88919");
    show_state(position, colour, std::nullopt, ravelk::tr("v115.alc_hint"));
}

void ALCGauge::set_unavailable()
{
    show_state(0.0, QStringLiteral("#a59d92"), std::nullopt, ravelk::tr("v115.alc_hint"));
}

void ALCGauge::set_fsk(bool confirmed)
{
    // The flag is set even when unconfirmed, which selects the badge drawing; a later reading
    // passes none and brings the gauge back.
    show_state(0.0, confirmed ? QStringLiteral("#208341") : QStringLiteral("#a59d92"), confirmed,
               confirmed ? ravelk::tr("v120.fsk_hint") : QString());
}

void ALCGauge::show_state(double position, const QString &colour, std::optional<bool> fsk, const QString &tip)
{
    // The meters are refreshed four times a second: an unchanged gauge is
    // neither repainted nor handed its tool tip again.
    ui::set_tool_tip(this, tip);
    // The tip was handed over before this test, so a new tip arrives even if the picture stays the
    // same.
    if (position == position_ && colour == colour_ && fsk == fsk_)
        return;
    position_ = position;
    colour_ = colour;
    fsk_ = fsk;
    update();
}

void ALCGauge::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QColor colour(colour_);
    const QColor brown(QStringLiteral("#604b37"));
    const QRectF frame(29, 5, 94, 16);
    const auto draw_frame = [&] {
        p.setPen(QPen(QColor(QStringLiteral("#c8a87f")), 1));
        p.setBrush(QColor(QStringLiteral("#fffdf9")));
        p.drawRoundedRect(frame, 3, 3);
    };
    if (fsk_) {
        draw_frame();
        p.setPen(colour);
        p.drawText(frame, Qt::AlignCenter, *fsk_ ? QStringLiteral("FSK") : QStringLiteral("--"));
        return;
    }
    p.setPen(brown);
    p.drawText(QPointF(0, 18), QStringLiteral("ALC"));
    draw_frame();
    // An empty bar would hide the state colour, so a thin line at the left edge carries it.
    if (position_ <= 0.0) {
        p.setPen(QPen(colour, 2));
        p.drawLine(QPointF(31, 7), QPointF(31, 19));
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawRoundedRect(QRectF(30, 6, 92 * position_, 14), 2, 2);
    }
    p.setPen(QPen(brown, 1));
    // Uses the bar's own origin and width, so a bar at THRESHOLD ends here: 30 + 92 * 0.35 = 62.2,
    // cut to 62.
    const int x = static_cast<int>(30 + 92 * THRESHOLD);
    p.drawLine(x, 4, x, 22);
}

RadioMeterText::RadioMeterText(QWidget *parent) : QWidget(parent)
{
    swr_ = new QLabel(this);
    pwr_ = new QLabel(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(swr_);
    layout->addWidget(pwr_);
    swr_->hide();
    pwr_->hide();
}

void RadioMeterText::setText(const QString &text)
{
    text_ = text;
    const QStringList lines = text.split(QLatin1Char('\n'));
    // Only the first line with each prefix is shown; a row without one is emptied and hidden.
    for (const auto &[prefix, label] : {std::pair{QStringLiteral("SWR "), swr_}, std::pair{QStringLiteral("PWR "), pwr_}}) {
        const auto it = std::find_if(lines.begin(), lines.end(),
                                     [&](const QString &line) { return line.startsWith(prefix); });
        if (it == lines.end()) {
            label->clear();
            label->hide();
        } else {
            label->setText(*it);
            label->show();
        }
    }
}

void RadioMeterText::set_swr_value(std::optional<double> value)
{
    const std::optional<QString> colour = swr_color(value);
    ui::set_style_sheet(swr_, colour ? QStringLiteral("color: %1;").arg(*colour) : QString());
}

} // namespace ravelk
