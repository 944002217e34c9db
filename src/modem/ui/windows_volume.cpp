/*
 * Shows a volume and mute state and writes the user's changes back through an adapter opened for
 * the selected entry. The timer, a new selection and a successful edit all lead to refresh, which
 * opens an adapter if none is held, reads it and fills the controls. A failure at any of these
 * steps puts the controls in the unavailable state and drops the adapter, so the next refresh
 * opens a new one. Hiding the widget stops the timer and releases the adapter.
 */
#include "modem/ui/windows_volume.h"

#include "core/i18n.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

namespace ravelk {

QVariant selection_item_data(const Json &selection)
{
    return QString::fromStdString(selection.dump());
}

Json selection_from_item_data(const QVariant &data)
{
    const QString text = data.toString();
    if (text.isEmpty())
        return "UNSET";
    // Parsing reports failure without throwing. Text that is not JSON is kept as a plain string,
    // so both a quoted and a bare UNSET give the same value, while 12 comes back as a number.
    const Json parsed = Json::parse(text.toStdString(), nullptr, false);
    return parsed.is_discarded() ? Json(text.toStdString()) : parsed;
}

WindowsVolumeWidget::WindowsVolumeWidget(QComboBox *combo, const QString &kind, QWidget *parent,
                                         VolumeOpener opener)
    : QWidget(parent), combo_(combo), kind_(kind), opener_(std::move(opener))
{
    title_ = new QLabel(this);
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setRange(0, 100);
    bar_ = new QProgressBar(this);
    bar_->setRange(0, 100);
    bar_->setFixedWidth(100);
    bar_->setFormat(QStringLiteral("%v%"));
    mute_ = new QCheckBox(ravelk::tr("v117.mute"), this);
    note_ = new QLabel(kind_ == QLatin1String("input") ? ravelk::tr("v117.input_shared") : ravelk::tr("v117.session_note"), this);
    note_->setWordWrap(true);
    reason_ = new QLabel(this);
    reason_->setWordWrap(true);

    auto *row = new QHBoxLayout;
    row->addWidget(slider_, 1);
    row->addWidget(bar_);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(title_);
    layout->addLayout(row);
    layout->addWidget(mute_);
    layout->addWidget(note_);
    layout->addWidget(reason_);

    timer_ = new QTimer(this);
    timer_->setInterval(750);
    connect(timer_, &QTimer::timeout, this, &WindowsVolumeWidget::refresh);
    connect(slider_, &QSlider::valueChanged, this, &WindowsVolumeWidget::slider_moved);
    connect(mute_, &QCheckBox::toggled, this, &WindowsVolumeWidget::mute_toggled);
    // The combo may be null, and the selection then stays UNSET. Otherwise it must outlive this
    // widget's refreshes, which read it whenever an adapter has to be opened.
    if (combo_)
        connect(combo_, &QComboBox::currentIndexChanged, this, [this] {
            // The held adapter belongs to the previous selection; keeping it would make refresh
            // read the old device.
            adapter_.reset();
            refresh();
        });
    // Fills the controls before the first show; the timer starts only in showEvent.
    refresh();
}

WindowsVolumeWidget::~WindowsVolumeWidget() = default;

QString WindowsVolumeWidget::title_word() const
{
    return kind_ == QLatin1String("input") ? ravelk::tr("v117.win_input") : ravelk::tr("v117.win_app");
}

Json WindowsVolumeWidget::current_selection() const
{
    if (!combo_ || combo_->currentIndex() < 0)
        return "UNSET";
    return selection_from_item_data(combo_->currentData());
}

void WindowsVolumeWidget::reset()
{
    adapter_.reset();
    refresh();
}

void WindowsVolumeWidget::refresh()
{
    // Opening and reading share one handler. It catches everything because this runs as a Qt slot,
    // which an exception must not leave.
    try {
        if (!adapter_)
            adapter_ = opener_(current_selection(), kind_);
        show_state(adapter_->read());
    } catch (...) {
        show_unavailable(volume_error(std::current_exception(), QStringLiteral("read")));
    }
}

void WindowsVolumeWidget::show_state(const VolumeState &state)
{
    reason_->clear();
    slider_->setEnabled(true);
    mute_->setEnabled(true);
    bar_->setEnabled(true);
    slider_->setStyleSheet(QString());
    bar_->setFormat(QStringLiteral("%v%"));
    bar_->setValue(state.percent);
    QString text = title_word() + QStringLiteral(": ") + QString::number(state.percent) + QStringLiteral("%");
    if (state.muted)
        text += QStringLiteral(" / ") + ravelk::tr("v117.muted");
    title_->setText(text);
    title_->setStyleSheet(state.muted || state.percent == 0 ? QStringLiteral("color: #c53030;") : QString());
    // A handle held by the user is left alone, or a timer reading would pull it away in mid-drag.
    if (!slider_->isSliderDown()) {
        // Unblocked, setValue would emit valueChanged, and slider_moved would write the reading
        // back and refresh again.
        const QSignalBlocker block(slider_);
        slider_->setValue(state.percent);
    }
    const QSignalBlocker block(mute_);
    mute_->setChecked(state.muted);
}

void WindowsVolumeWidget::show_unavailable(const VolumeUnavailable &error)
{
    // Besides forcing a new open on the next refresh, this turns slider_moved and mute_toggled
    // into no-ops.
    adapter_.reset();
    title_->setText(title_word() + QStringLiteral(": ") + ravelk::tr("v117.unavailable"));
    title_->setStyleSheet(QStringLiteral("color: #777777;"));
    reason_->setText(ravelk::tr(error.text_key()));
    slider_->setEnabled(false);
    mute_->setEnabled(false);
    bar_->setEnabled(false);
    // The slider keeps its last value, so the handle is hidden rather than left pointing at an
    // outdated volume.
    slider_->setStyleSheet(QStringLiteral(
        "QSlider::handle:horizontal { width: 0px; margin: 0px; background: transparent; border: none; }"
        "QSlider::sub-page:horizontal { background: #cccccc; }"));
    bar_->setValue(0);
    bar_->setFormat(ravelk::tr("v117.unavailable"));
    // Clearing the box is display only and must not reach mute_toggled as a user's choice.
    const QSignalBlocker block(mute_);
    mute_->setChecked(false);
}

void WindowsVolumeWidget::slider_moved(int value)
{
    if (!adapter_)
        return;
    try {
        adapter_->set_percent(value);
    } catch (...) {
        show_unavailable(volume_error(std::current_exception(), QStringLiteral("write")));
        return;
    }
    // Reads back, so the title and bar show what the adapter reports, not what was asked for.
    refresh();
}

void WindowsVolumeWidget::mute_toggled(bool muted)
{
    if (!adapter_)
        return;
    try {
        adapter_->set_mute(muted);
    } catch (...) {
        show_unavailable(volume_error(std::current_exception(), QStringLiteral("write")));
        // show_unavailable has dropped the adapter; a refresh here would reopen at once and could
        // replace the write error just shown.
        return;
    }
    refresh();
}

void WindowsVolumeWidget::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    refresh();
    timer_->start();
}

void WindowsVolumeWidget::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    timer_->stop();
    // The next show opens an adapter afresh for whatever is selected by then.
    adapter_.reset();
}

} // namespace ravelk
