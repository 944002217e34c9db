// The RIT window over the RIT service.
#include "station/tools/ui/rit_window.h"

#include "core/config.h"
#include "core/i18n.h"
#include "core/settings_value.h"
#include "core/station_settings.h"
#include "core/ui/window_state.h"
#include "core/window_place_settings.h"
#include "station/window/guarded.h"
#include "station/tools/rit_service.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace ravelk {

// Shows the offset and switch held by the RIT service and turns the operator's actions into
// requests to it. Display goes one way: the service signals a change, refresh() gets a description
// from rit_view() and writes it to the widgets with their signals blocked, so that showing a value
// never requests it. Actions go the other way through request(), which carries either an offset or
// a switch state and leaves the other empty. The tuning step is kept in the config store instead.
// The service and the store must outlive the window.
RITSlider::RITSlider(QWidget *parent) : QSlider(Qt::Horizontal, parent) {}

void RITSlider::wheelEvent(QWheelEvent *event)
{
    if (!isEnabled()) {
        event->ignore();
        return;
    }
    // Qt reports 120 for a full notch, and finer wheels send smaller parts. The remainder is kept:
    // three events of 50 make 150, which gives one step and leaves 30 for the next event.
    wheel_delta_ += event->angleDelta().y();
    const int steps = wheel_delta_ / 120;
    wheel_delta_ -= steps * 120;
    if (steps != 0)
        setValue(value() + steps * singleStep());
    event->accept();
}

RITWindow::RITWindow(RITService &service, ConfigStore &store,
                     std::function<std::shared_ptr<CIVController>()> controller, QWidget *main)
    : QDialog(nullptr, Qt::Window), service_(service), store_(store), controller_(std::move(controller)), main_(main)
{
    window_state::independent_tool_window(this, main);
    setWindowTitle(QStringLiteral("RIT"));

    auto *layout = new QVBoxLayout(this);
    value = new QLabel(QStringLiteral("— Hz"));
    value->setAlignment(Qt::AlignCenter);
    value->setStyleSheet(QStringLiteral("font-size: 22px;"));
    layout->addWidget(value);
    on = new QCheckBox(QStringLiteral("RIT ON"));
    layout->addWidget(on);

    auto *slide_row = new QHBoxLayout;
    minus = new QPushButton(QStringLiteral("−"));
    plus = new QPushButton(QStringLiteral("+"));
    minus->setFixedWidth(32);
    plus->setFixedWidth(32);
    slider = new RITSlider;
    slider->setRange(-9999, 9999);
    // The value changes only when the handle is released, so a drag makes one request and not one
    // for each position passed.
    slider->setTracking(false);
    slide_row->addWidget(minus);
    slide_row->addWidget(slider, 1);
    slide_row->addWidget(plus);
    layout->addLayout(slide_row);

    auto *amount_row = new QHBoxLayout;
    amount = new QSpinBox;
    amount->setRange(-9999, 9999);
    amount->setSuffix(QStringLiteral(" Hz"));
    // Typing 150 requests 150 once, on Enter or on leaving the field, and not 1 and 15 on the way.
    amount->setKeyboardTracking(false);
    zero = new QPushButton(QStringLiteral("0 Hz"));
    amount_row->addWidget(amount, 1);
    amount_row->addWidget(zero);
    layout->addLayout(amount_row);

    auto *step_row = new QHBoxLayout;
    step_row->addWidget(new QLabel(QStringLiteral("STEP")));
    step = new QComboBox;
    for (int hz : RIT_STEPS)
        step->addItem(QStringLiteral("%1 Hz").arg(hz), hz);
    step_row->addWidget(step, 1);
    layout->addLayout(step_row);

    note = new QLabel;
    note->setWordWrap(true);
    layout->addWidget(note);
    layout->addStretch(1);

    // Connected after the list is filled: adding the first item selects it, which would run
    // save_step() and overwrite the stored step.
    connect(step, &QComboBox::currentIndexChanged, this, guarded([this](int) { save_step(); }));
    connect(minus, &QPushButton::clicked, this, guarded([this](bool) { nudge(-1); }));
    connect(plus, &QPushButton::clicked, this, guarded([this](bool) { nudge(+1); }));
    // Uses clicked, which setChecked() does not emit, so only the operator's own action becomes a
    // request.
    connect(on, &QCheckBox::clicked, this, guarded([this](bool checked) { service_.request({std::nullopt, checked}); }));
    connect(slider, &QSlider::valueChanged, this,
            guarded([this](int v) { service_.request({std::int64_t(v), std::nullopt}); }));
    connect(amount, &QSpinBox::valueChanged, this,
            guarded([this](int v) { service_.request({std::int64_t(v), std::nullopt}); }));
    connect(zero, &QPushButton::clicked, this, guarded([this](bool) { service_.request({std::int64_t(0), std::nullopt}); }));
    connect(&service_, &RITService::changed, this, guarded([this] { refresh(); }));
    refresh();
}

int RITWindow::step_value() const
{
    // Falls back to 1 Hz when no item is selected, so the slider and the field get a step above
    // zero.
    return step->currentData().toInt() > 0 ? step->currentData().toInt() : 1;
}

void RITWindow::save_step()
{
    RitSettings::store_step(store_.data, step_value());
    store_.save();
    apply_step();
}

void RITWindow::apply_step()
{
    const std::int64_t stored = RitSettings::of(store_.data).step_hz;
    int index = step->findData(int(stored));
    // A stored step that is not in the list shows the first entry. The signal is blocked below, so
    // the stored value itself is left as it is.
    if (index < 0)
        index = 0;
    {
        const QSignalBlocker block(step);
        step->setCurrentIndex(index);
    }
    const int hz = step_value();
    slider->setSingleStep(hz);
    slider->setPageStep(hz);
    amount->setSingleStep(hz);
}

void RITWindow::nudge(int direction)
{
    // rit_nudge() may give no target, and then nothing is requested.
    if (const auto target = rit_nudge(service_, direction, step_value()))
        service_.request({*target, std::nullopt});
}

void RITWindow::reveal()
{
    const Json *saved = stored_place(store_.data, WindowPlace::Rit);
    window_state::place_tool_window(this, main_, QSize(350, 260), QSize(300, 240), saved ? *saved : Json());
    showNormal();
    raise();
    activateWindow();
    service_.poll_now();
}

bool RITWindow::slider_held() const
{
    return slider->isSliderDown();
}

void RITWindow::refresh()
{
    apply_step();
    // The local shared pointer keeps the controller alive while its raw pointer is in use. Both an
    // empty function and a null result end up as a null pointer here.
    const std::shared_ptr<CIVController> controller = controller_ ? controller_() : nullptr;
    const RitView v = rit_view(service_, is_icom_backend(controller.get()));
    on->setEnabled(v.on_enabled);
    for (QWidget *w : std::initializer_list<QWidget *>{slider, amount, zero, minus, plus})
        w->setEnabled(v.writable);
    value->setText(v.value_text);
    {
        // Even setRange() can emit: with a bound of 1200, a slider at 5000 is clamped to 1200, and
        // without the blockers that would go out as a request.
        const QSignalBlocker b1(on), b2(slider), b3(amount);
        on->setText(v.on_text);
        on->setChecked(v.on_checked);
        if (v.has_state) {
            const int bound = int(v.bound);
            slider->setRange(-bound, bound);
            amount->setRange(-bound, bound);
            // The special text stands in for the minimum, so it must be cleared or a real offset
            // of -bound would read as a dash.
            amount->setSpecialValueText(QString());
            // A handle the operator is holding is not pulled away by a new reading.
            if (!slider->isSliderDown())
                slider->setValue(int(v.shown_offset));
            // A number being typed is not overwritten, unless the service reports an error; then
            // the field goes back to the shown offset.
            if (!amount->hasFocus() || !service_.error().isEmpty())
                amount->setValue(int(v.shown_offset));
        } else {
            // The minimum with a special text reads "—".
            amount->setSpecialValueText(QStringLiteral("—"));
            // The minimum is set only to bring up the special text. With the signals blocked it is
            // not requested as an offset.
            amount->setValue(amount->minimum());
        }
    }
    note->setText(v.note);
}

void RITWindow::closeEvent(QCloseEvent *event)
{
    // Requests still waiting in the service are dropped when the window closes.
    service_.drop_pending();
    store_place(store_.data, WindowPlace::Rit, window_state::save_window(this));
    QDialog::closeEvent(event);
}

}  // namespace ravelk
