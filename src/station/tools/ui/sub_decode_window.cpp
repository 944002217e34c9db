// The sub-decoder window, its spectrum strip and its text columns.
#include "station/tools/ui/sub_decode_window.h"

#include "core/config.h"
#include "core/format.h"
#include "core/i18n.h"
#include "core/station_settings.h"
#include "core/ui/window_state.h"
#include "core/window_place_settings.h"
#include "station/window/guarded.h"
#include "station/tools/sub_decoder.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace ravelk {

// ---- strip ------------------------------------------------------------------------

SubSpectrum::SubSpectrum(SubDecoder &decoder, QWidget *parent) : QWidget(parent), decoder_(decoder)
{
    setMinimumHeight(70);
    setMaximumHeight(110);
    // Move events are needed without a pressed button too, so that the cursor can change over a
    // handle.
    setMouseTracking(true);
    setToolTip(ravelk::tr("ui.53377faca5eac089"));
}

// Maps a frequency linearly to a pixel, with main_center in the middle. For a centre of 1500 Hz
// and a width of 1000 Hz on 500 pixels, 1500 Hz lands on 250 and 1750 Hz on 375.
double SubSpectrum::x_of(double hz) const
{
    const auto &s = decoder_.strip();
    return (hz - s.main_center + s.width / 2.0) / s.width * std::max(1, width());
}

// Picks the side whose marker is nearest to the pointer, measured sideways to either of its two
// tone lines. In the top 22 pixels, where the letter is drawn, the side's centre counts as well.
// On equal distance side 0 wins, because a later side must be strictly nearer.
std::optional<int> SubSpectrum::handle_at(double x, double y) const
{
    const auto &s = decoder_.strip();
    std::optional<int> best;
    double best_distance = 1e18;
    for (int side = 0; side < 2; ++side) {
        const double c = s.centers[std::size_t(side)];
        double d = std::min(std::abs(x - x_of(c - s.shift / 2.0)), std::abs(x - x_of(c + s.shift / 2.0)));
        if (y <= 22)
            d = std::min(d, std::abs(x - x_of(c)));
        if (d < best_distance) {
            best_distance = d;
            best = side;
        }
    }
    // Beyond 14 pixels nothing is grabbed, so a press on empty strip starts no drag.
    if (best && best_distance <= 14.0)
        return best;
    return std::nullopt;
}

void SubSpectrum::drag_to(double x)
{
    if (!drag)
        return;
    const auto &s = decoder_.strip();
    // Counted from the centre and pointer position at the press, not from the last move, so
    // refused positions add no drift. On a strip of 1000 Hz over 500 pixels, moving 30 pixels
    // shifts a centre of 1200 Hz to 1260 Hz.
    const double candidate = drag_centre + (x - drag_x) * s.width / std::max(1, width());
    const int side = *drag;
    // The check also takes the other side's centre. A refused position emits nothing but leaves
    // the drag active, so the marker follows again at the next valid one. The strip itself moves
    // nothing: the window passes the signal to the decoder, and strip_changed brings the redraw.
    if (valid_position(candidate, side, s.main_center, s.shift, s.centers[std::size_t(1 - side)]))
        emit moved(side, candidate);
}

void SubSpectrum::paintEvent(QPaintEvent *)
{
    const auto &s = decoder_.strip();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), QColor(QStringLiteral("#171717")));
    const double h = height();
    p.fillRect(QRectF(QPointF(x_of(s.main_center - 70), 0), QPointF(x_of(s.main_center + 70), h)),
               QColor(120, 120, 120, 65));
    const double low = s.main_center - s.width / 2.0, high = s.main_center + s.width / 2.0;
    QPainterPath trace;
    int points = 0;
    // Stops at the shorter of the two arrays, so a length mismatch cannot read past the end.
    for (int i = 0; i < std::min(s.freqs.size(), s.power.size()); ++i) {
        if (s.freqs[i] < low || s.freqs[i] > high)
            continue;
        // Power from -90 to -10 is scaled to 0 to 1 and clamped outside that range; -50 gives 0.5.
        const double level = std::clamp((s.power[i] + 90.0) / 80.0, 0.0, 1.0);
        // Leaves 6 pixels free below and 9 above. At a height of 100, level 0.5 is drawn at 100 -
        // 6 - 42.5 = 51.5.
        const QPointF point(x_of(s.freqs[i]), h - 6 - level * (h - 15));
        if (points++ == 0)
            trace.moveTo(point);
        else
            trace.lineTo(point);
    }
    if (points >= 2) {
        p.setPen(QPen(QColor(QStringLiteral("#eacb91")), 1));
        p.drawPath(trace);
    }
    for (int side = 0; side < 2; ++side) {
        const double c = s.centers[std::size_t(side)];
        p.setPen(QPen(QColor(QString::fromLatin1(SUB_COLORS[side])), 2));
        // These are the same two positions that handle_at() measures against, so what is drawn is
        // what can be grabbed.
        for (double tone : {c - s.shift / 2.0, c + s.shift / 2.0})
            p.drawLine(QPointF(x_of(tone), 0), QPointF(x_of(tone), h));
        p.drawText(QPointF(x_of(c) - 5, 14), QString(QLatin1Char("AB"[side])));
    }
    p.setPen(QColor(QStringLiteral("#aaaaaa")));
    p.drawText(QPointF(5, h - 5), QStringLiteral("%1 Hz").arg(std::llround(low)));
    p.drawText(QPointF(std::max(0, width() - 70), h - 5), QStringLiteral("%1 Hz").arg(std::llround(high)));
}

void SubSpectrum::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPointF pos = event->position();
    // The starting pointer position and centre are stored together, since drag_to() works out
    // every later position from this pair.
    if (const std::optional<int> side = handle_at(pos.x(), pos.y())) {
        drag = side;
        drag_x = pos.x();
        drag_centre = decoder_.strip().centers[std::size_t(*side)];
        setCursor(Qt::ClosedHandCursor);
    }
}

void SubSpectrum::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF pos = event->position();
    if (drag) {
        drag_to(pos.x());
        return;
    }
    setCursor(handle_at(pos.x(), pos.y()) ? Qt::OpenHandCursor : Qt::ArrowCursor);
}

void SubSpectrum::mouseReleaseEvent(QMouseEvent *)
{
    // From here on moves only change the hover cursor, as drag_to() needs a side to be set.
    drag.reset();
    unsetCursor();
}

// ---- text column ------------------------------------------------------------------

SubTextOutput::SubTextOutput(QWidget *parent) : QPlainTextEdit(parent)
{
    setReadOnly(true);
    // The oldest lines drop out beyond 150, which bounds the memory of a window left open.
    setMaximumBlockCount(150);
    setStyleSheet(QStringLiteral("QPlainTextEdit { background: #fffdf8; }"));
}

void SubTextOutput::add_line(const QString &text, const QColor &background)
{
    appendPlainText(text);
    // The appended text ends in the last block. Colouring the block format and not the characters
    // fills the full width of the line.
    QTextCursor cursor(document()->lastBlock());
    QTextBlockFormat format = cursor.blockFormat();
    format.setBackground(background);
    cursor.setBlockFormat(format);
}

void SubTextOutput::mouseReleaseEvent(QMouseEvent *event)
{
    // The base class goes first, so that it finishes its own selection handling before the line is
    // reported.
    QPlainTextEdit::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    // Takes the whole line under the pointer, whatever part was clicked, and reports nothing for a
    // blank one.
    const QString text = cursorForPosition(event->position().toPoint()).block().text().trimmed();
    if (!text.isEmpty())
        emit line_clicked(text);
}

// ---- window -----------------------------------------------------------------------

SubDecodeWindow::SubDecodeWindow(SubDecoder &decoder_, ConfigStore &store, QWidget *main)
    : QDialog(nullptr, Qt::Window), decoder(decoder_), store_(store)
{
    window_state::independent_tool_window(this, main);
    setWindowTitle(ravelk::tr("ui.7a095e50f706a1bf"));
    setMinimumSize(400, 300);
    resize(480, 400);
    // The callback captures this window; the destructor replaces it with an empty one, so the
    // decoder must outlive the window.
    decoder.set_visible_source([this] { return isVisible(); });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(4);
    scope = new SubSpectrum(decoder);
    layout->addWidget(scope);

    // Each side's box with its offset beneath, over the side's column, so
    // that longer translations are not cut.
    auto *options = new QGridLayout;
    for (int side = 0; side < 2; ++side) {
        const QString letter(QLatin1Char("AB"[side]));
        const QString color = QString::fromLatin1(SUB_COLORS[side]);
        checks[side] = new QCheckBox(format(ravelk::tr("ui.dc13b3c625e3fa64"), arg(QStringLiteral("side"), letter)));
        // Checked before the signal is connected, so the decoder gets no set_auto_sweep() call for
        // the initial state.
        checks[side]->setChecked(true);
        checks[side]->setStyleSheet(QStringLiteral("color: %1; font-weight: bold;").arg(color));
        offsets[side] = new QLabel;
        offsets[side]->setStyleSheet(QStringLiteral("color: %1;").arg(color));
        options->addWidget(checks[side], 0, side);
        options->addWidget(offsets[side], 1, side);
        options->setColumnStretch(side, 1);
        connect(checks[side], &QCheckBox::toggled, this,
                [this, side](bool on) { decoder.set_auto_sweep(side, on); });
    }
    layout->addLayout(options);

    auto *columns = new QGridLayout;
    // One point smaller than the receive card font but at least 8: a setting of 12 gives 11, and a
    // setting of 6 gives 8.
    const int font_size = std::max<int>(8, int(UiPreferences::of(store_.data).rx_card_font_size) - 1);
    for (int side = 0; side < 2; ++side) {
        auto *header = new QLabel(QString(QLatin1Char("AB"[side])) + QStringLiteral("-RX"));
        header->setStyleSheet(
            QStringLiteral("color: %1; font-weight: bold;").arg(QString::fromLatin1(SUB_COLORS[side])));
        outputs[side] = new SubTextOutput;
        QFont font = outputs[side]->font();
        font.setPointSize(font_size);
        outputs[side]->setFont(font);
        columns->addWidget(header, 0, side);
        columns->addWidget(outputs[side], 1, side);
        columns->setColumnStretch(side, 1);
        connect(outputs[side], &SubTextOutput::line_clicked, this,
                guarded([this](const QString &text) { decoder.line_clicked(text); }));
    }
    layout->addLayout(columns, 1);

    connect(scope, &SubSpectrum::moved, this, guarded([this](int side, double hz) { decoder.manual(side, hz); }));
    // The decoder chooses the side and whether the line is tinted; untinted lines get plain white.
    connect(&decoder, &SubDecoder::line_added, this, guarded([this](int side, const QString &text, bool tinted) {
                outputs[side]->add_line(text, QColor(tinted ? QString::fromLatin1(SUB_TINTS[side])
                                                            : QStringLiteral("#ffffff")));
            }));
    connect(&decoder, &SubDecoder::labels_changed, this, guarded([this] { apply_labels(); }));
    // With the strip as context, the connection ends together with it. update() only schedules a
    // repaint, so several changes in quick succession can share one.
    connect(&decoder, &SubDecoder::strip_changed, scope, [this] { scope->update(); });
    connect(&decoder, &SubDecoder::sweep_changed, this, [this](int side) {
        // The news comes from the decoder, so the box is unchecked silently; otherwise toggled
        // would send set_auto_sweep() back to it.
        const QSignalBlocker block(checks[side]);
        checks[side]->setChecked(false);
    });
    // Fills the offset labels once, as labels_changed reports only later changes.
    apply_labels();
}

SubDecodeWindow::~SubDecodeWindow()
{
    decoder.set_visible_source({});
}

void SubDecodeWindow::apply_labels()
{
    for (int side = 0; side < 2; ++side)
        offsets[side]->setText(decoder.label(side));
}

void SubDecodeWindow::sub_char(int side, const QString &character)
{
    decoder.sub_char(side, character);
}

void SubDecodeWindow::main_char(const QString &character)
{
    decoder.main_char(character);
}

void SubDecodeWindow::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    decoder.shown();
}

// Tied to hiding and not to closing, so the decoder is told and the placement stored when the
// window is merely hidden, too.
void SubDecodeWindow::hideEvent(QHideEvent *event)
{
    decoder.hidden();
    store_place(store_.data, WindowPlace::SubDecode, window_state::save_window(this));
    QDialog::hideEvent(event);
}

}  // namespace ravelk
