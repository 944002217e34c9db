// The radio control panel window and its tuning knob.
#include "station/tools/ui/control_window.h"

#include "core/config.h"
#include "core/i18n.h"
#include "core/settings_value.h"
#include "core/station_settings.h"
#include "core/ui/formatting.h"
#include "core/ui/window_state.h"
#include "core/window_place_settings.h"
#include "station/window/guarded.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cmath>
#include <numbers>

namespace ravelk {

// ---- knob -------------------------------------------------------------------------

JogDial::JogDial(QWidget *parent) : QWidget(parent)
{
    setFixedSize(174, 174);
    setToolTip(ravelk::tr("ui.82e90ba4827adc1e"));
}

// Moves the origin to the middle of the dial before asking the model, which may give no angle.
// That empty result is passed on to press() and move() as it is.
std::optional<double> JogDial::angle_at(const QPointF &position) const
{
    return JogDialModel::pointer_angle(position.x() - width() / 2.0, position.y() - height() / 2.0);
}

// A result of 0 from the model means that nothing turned, so there is neither a signal nor a
// repaint.
void JogDial::turn(int n)
{
    if (model.turn(n) != 0) {
        emit steps(n);
        update();
    }
}

void JogDial::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // From here on (0, 0) is the middle of the dial.
    p.translate(width() / 2.0, height() / 2.0);
    p.setPen(QPen(QColor(QStringLiteral("#bc670d")), 2));
    p.setBrush(QColor(model.last ? QStringLiteral("#ffb34c") : QStringLiteral("#f5c37e")));
    p.drawEllipse(QPointF(0, 0), 65, 65);
    // Draws 24 marks, 15 degrees apart. Angles run clockwise from the top, hence sine for x and
    // minus cosine for y, as y grows downwards: 90 degrees gives a mark from (69, 0) to (75, 0),
    // on the right.
    for (int i = 0; i < 24; ++i) {
        const double a = (i * 15.0) * std::numbers::pi / 180.0;
        p.drawLine(QPointF(69 * std::sin(a), -69 * std::cos(a)), QPointF(75 * std::sin(a), -75 * std::cos(a)));
    }
    // The marker follows the model's angle in the same convention. Its outer edge reaches 44 + 9 =
    // 53, inside the dial's radius of 65.
    const double a = model.angle * std::numbers::pi / 180.0;
    p.setBrush(QColor(QStringLiteral("#fff7e9")));
    p.drawEllipse(QPointF(44 * std::sin(a), -44 * std::cos(a)), 9, 9);
    p.drawText(QRectF(-24, -8, 48, 24), Qt::AlignCenter, QStringLiteral("TUNE"));
}

void JogDial::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !isEnabled())
        return;
    // Hands the model the angle where the drag starts; later moves go to the same model, which
    // turns them into steps.
    model.press(angle_at(event->position()));
    update();
}

void JogDial::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton) || !isEnabled())
        return;
    const int n = model.move(angle_at(event->position()));
    if (n != 0)
        emit steps(n);
    // Repainted even when no step came out, since the marker is drawn from the model's angle and
    // not from the steps sent.
    update();
}

// The button is not checked, so releasing any button ends the drag.
void JogDial::mouseReleaseEvent(QMouseEvent *)
{
    model.release();
    update();
}

void JogDial::wheelEvent(QWheelEvent *event)
{
    if (!isEnabled())
        return;
    const int n = model.wheel(event->angleDelta().y());
    if (n != 0) {
        emit steps(n);
        update();
    }
    // Accepted even when no step came out, so the wheel does not go on to the parent widget.
    event->accept();
}

// ---- window -----------------------------------------------------------------------

ControlWindow::ControlWindow(ControlPanel &panel_, ConfigStore &store, QWidget *main, std::function<void()> show_rit)
    : QDialog(nullptr, Qt::Window), panel(panel_), store_(store), main_(main)
{
    window_state::independent_tool_window(this, main);
    setWindowTitle(ravelk::tr("ui.845348469dbec848"));
    setStyleSheet(styleSheet() + QStringLiteral("\nQPushButton:checked { background: #ed8b19; color: white; "
                                                "border: 2px solid #9b4c00; }"));
    resize(480, 630);
    // The panel asks through this callback whether its window is showing. It captures this window,
    // which is why the destructor has to take it back.
    panel.set_visible([this] { return isVisible(); });

    auto *layout = new QVBoxLayout(this);
    freq_label = new QLabel(frequency_text(std::optional<std::int64_t>()));
    freq_label->setObjectName(QStringLiteral("freqLabel"));
    layout->addWidget(freq_label);
    notice = new QLabel;
    notice->setWordWrap(true);
    notice->hide();
    layout->addWidget(notice);

    auto *entry_row = new QHBoxLayout;
    entry = new QLineEdit;
    entry->setPlaceholderText(ravelk::tr("ui.2c648cc8670af874"));
    set_button = new QPushButton(ravelk::tr("ui.0d8619aae051ae34"));
    entry_row->addWidget(entry, 1);
    entry_row->addWidget(new QLabel(QStringLiteral("MHz")));
    entry_row->addWidget(set_button);
    layout->addLayout(entry_row);
    // Shared by the button and the Return key. The edited mark is cleared only when the panel
    // takes the frequency, so refused text stays in the field to be corrected.
    auto apply_entry = guarded([this] {
        if (panel.apply_frequency(entry->text()))
            entry_edited = false;
    });
    connect(set_button, &QPushButton::clicked, this, apply_entry);
    connect(entry, &QLineEdit::returnPressed, this, apply_entry);
    // textEdited comes from typing and not from setText(), so the frequency that apply() writes
    // does not count as an edit.
    connect(entry, &QLineEdit::textEdited, this, [this](const QString &) { entry_edited = true; });

    layout->addWidget(new QLabel(ravelk::tr("ui.e521d4bdd014c0ce")));
    band_grid_ = new QGridLayout;
    layout->addLayout(band_grid_);

    auto *knob_row = new QHBoxLayout;
    minus = new QPushButton(QStringLiteral("－"));
    plus = new QPushButton(QStringLiteral("＋"));
    dial = new JogDial;
    knob_row->addStretch(1);
    knob_row->addWidget(minus);
    knob_row->addWidget(dial);
    knob_row->addWidget(plus);
    knob_row->addStretch(1);
    layout->addLayout(knob_row);
    // Buttons and knob share one path: each sends a number of steps, and the panel holds the step
    // size.
    connect(minus, &QPushButton::clicked, this, guarded([this](bool) { panel.nudge(-1); }));
    connect(plus, &QPushButton::clicked, this, guarded([this](bool) { panel.nudge(+1); }));
    connect(dial, &JogDial::steps, this, guarded([this](int n) { panel.nudge(n); }));

    auto *step_row = new QHBoxLayout;
    step_row->addWidget(new QLabel(QStringLiteral("STEP")));
    step = new QComboBox;
    for (const auto &[text, hz] : std::vector<std::pair<QString, int>>{{QStringLiteral("1 Hz"), 1},
                                                                       {QStringLiteral("10 Hz"), 10},
                                                                       {QStringLiteral("100 Hz"), 100},
                                                                       {QStringLiteral("1 kHz"), 1000},
                                                                       {QStringLiteral("10 kHz"), 10000}})
        step->addItem(text, hz);
    // Index 1 is 10 Hz. The signal is connected only afterwards, so the panel is told the same
    // value directly on the next line.
    step->setCurrentIndex(1);
    panel.set_step(10);
    connect(step, &QComboBox::currentIndexChanged, this,
            [this](int) { panel.set_step(step->currentData().toInt()); });
    reverse = new QCheckBox(ravelk::tr("ui.f1b260cdb584c9ff"));
    const bool reversed = ControlPreferences::of(store_.data).wheel_reverse;
    // Set before the signal is connected, so loading the preference does not save it again.
    reverse->setChecked(reversed);
    dial->model.set_reverse(reversed);
    connect(reverse, &QCheckBox::toggled, this, guarded([this](bool on) { set_wheel_reverse(on); }));
    rit_button = new QPushButton(QStringLiteral("RIT…"));
    // The callback is moved into the handler and may be empty; the button then does nothing.
    connect(rit_button, &QPushButton::clicked, this, guarded([show_rit = std::move(show_rit)](bool) {
                if (show_rit)
                    show_rit();
            }));
    step_row->addWidget(step);
    step_row->addWidget(reverse);
    step_row->addStretch(1);
    step_row->addWidget(rit_button);
    layout->addLayout(step_row);

    auto *switch_row = new QHBoxLayout;
    nb = new QPushButton(QStringLiteral("NB"));
    nr = new QPushButton(QStringLiteral("NR"));
    auto *notch_box = new QGroupBox(QStringLiteral("NOTCH"));
    auto *notch_row = new QHBoxLayout(notch_box);
    notch = new QPushButton;
    notch_mode = new QComboBox;
    notch_mode->addItem(ravelk::tr("ui.36147b7e34df7ac8"), QStringLiteral("AN"));
    notch_mode->addItem(ravelk::tr("ui.e794646f29f66a94"), QStringLiteral("MN"));
    notch_row->addWidget(notch);
    notch_row->addWidget(notch_mode);
    // A checkable button flips itself on a click. apply_switch() later sets it to what the panel
    // reports, so the lasting state is the radio's and not the click's.
    for (QPushButton *b : {nb, nr, notch})
        b->setCheckable(true);
    switch_row->addWidget(nb);
    switch_row->addWidget(nr);
    switch_row->addWidget(notch_box, 1);
    layout->addLayout(switch_row);
    connect(nb, &QPushButton::clicked, this, guarded([this](bool) { panel.toggle_feature(QStringLiteral("NB")); }));
    connect(nr, &QPushButton::clicked, this, guarded([this](bool) { panel.toggle_feature(QStringLiteral("NR")); }));
    connect(notch, &QPushButton::clicked, this,
            guarded([this](bool) { panel.toggle_feature(QStringLiteral("NOTCH")); }));
    // Connected after the items were added, because adding the first one already changes the
    // current index.
    connect(notch_mode, &QComboBox::currentIndexChanged, this, guarded([this](int) {
                // Reads the item's data and not its text, as apply() renames the items for some
                // radios while AN and MN stay the same.
                panel.set_notch_feature(notch_mode->currentData().toString());
                panel.refresh_enabled();
            }));

    filter_box = new QGroupBox(QStringLiteral("FILTER"));
    auto *filter_row = new QHBoxLayout(filter_box);
    // Counts from 1 because the number is both the button's label and the value requested.
    for (int i = 1; i <= 3; ++i) {
        auto *b = new QPushButton(QStringLiteral("FIL%1").arg(i));
        b->setCheckable(true);
        filter_row->addWidget(b);
        filter_buttons.push_back(b);
        connect(b, &QPushButton::clicked, this, guarded([this, i](bool) { panel.request_filter(i); }));
    }
    width_label = new QLabel(ravelk::tr("ui.95868f694e17263a"));
    width = new QComboBox;
    narrow = new QPushButton(QStringLiteral("NARROW —"));
    narrow->setCheckable(true);
    filter_row->addWidget(width_label);
    filter_row->addWidget(width, 1);
    filter_row->addWidget(narrow);
    layout->addWidget(filter_box);
    // activated is sent only for a choice by the user, so the selection made in apply_filter()
    // does not come back as a request.
    connect(width, &QComboBox::activated, this, guarded([this](int index) {
                if (index >= 0)
                    panel.request_filter(width->itemData(index).toInt());
            }));
    connect(narrow, &QPushButton::clicked, this, guarded([this](bool) { panel.request_narrow(); }));

    auto *mode_box = new QGroupBox(ravelk::tr("ui.99d01e5c2b5fd389"));
    mode_grid_ = new QGridLayout(mode_box);
    layout->addWidget(mode_box);

    tune = new QPushButton(ravelk::tr("ui.36d4e73423bd87e9"));
    tune->setToolTip(ravelk::tr("ui.06385c5460ef2435"));
    connect(tune, &QPushButton::clicked, this, guarded([this](bool) { panel.request_tuner(); }));
    layout->addWidget(tune);

    note = new QLabel;
    note->setWordWrap(true);
    layout->addWidget(note);
    layout->addStretch(1);

    // Connected last, since apply() uses the widgets above without checking for null. A refresh
    // announced by the next call therefore finds them complete.
    connect(&panel, &ControlPanel::refreshed, this, guarded([this] { apply(); }));
    panel.refresh_enabled();
}

ControlWindow::~ControlWindow()
{
    // The panel outlives its window: it must not ask a window that went.
    panel.set_visible({});
}

// The knob follows at once, and the choice is saved immediately.
void ControlWindow::set_wheel_reverse(bool checked)
{
    dial->model.set_reverse(checked);
    ControlPreferences::store_wheel_reverse(store_.data, checked);
    store_.save();
}

// Without a saved place an empty value is passed on. The panel is told last, when its visibility
// callback already answers true.
void ControlWindow::reveal()
{
    const Json *saved = stored_place(store_.data, WindowPlace::Control);
    window_state::place_tool_window(this, main_, QSize(480, 630), QSize(400, 450), saved ? *saved : Json());
    showNormal();
    raise();
    activateWindow();
    panel.shown();
}

// Closing the window hides it too, so both ways store the place and tell the panel.
void ControlWindow::hideEvent(QHideEvent *event)
{
    store_place(store_.data, WindowPlace::Control, window_state::save_window(this));
    panel.hidden();
    QDialog::hideEvent(event);
}

void ControlWindow::build_bands()
{
    // deleteLater() waits for the event loop, so a button whose click handler is still running is
    // not destroyed under it. The list is cleared right away, so apply() no longer touches the old
    // buttons.
    for (QPushButton *b : band_buttons)
        b->deleteLater();
    band_buttons.clear();
    int i = 0;
    for (const ControlBand &row : panel.bands()) {
        auto *b = new QPushButton(row.label);
        b->setCheckable(true);
        // Six buttons to a row: the eighth band (i = 7) lands in row 1, column 1.
        band_grid_->addWidget(b, i / 6, i % 6);
        // The band is captured by value, because the loop's reference is gone by the time of a
        // click.
        connect(b, &QPushButton::clicked, this, guarded([this, row](bool) { panel.request_band(row); }));
        band_buttons.push_back(b);
        ++i;
    }
    // apply() compares this with the panel's profile and rebuilds the buttons only when they
    // differ.
    built_bands_ = panel.band_profile();
}

void ControlWindow::build_modes()
{
    for (QPushButton *b : mode_buttons)
        b->deleteLater();
    mode_buttons.clear();
    int i = 0;
    for (const QString &mode : panel.modes()) {
        auto *b = new QPushButton(mode);
        b->setCheckable(true);
        // Four buttons to a row: the sixth mode (i = 5) lands in row 1, column 1.
        mode_grid_->addWidget(b, i / 4, i % 4);
        connect(b, &QPushButton::clicked, this, guarded([this, mode](bool) { panel.request_mode(mode); }));
        mode_buttons.push_back(b);
        ++i;
    }
    built_modes_ = panel.modes();
    // Tells a list that was built from one still at its initial value, so the first apply() builds
    // in any case.
    modes_built_ = true;
}

// A switch has three states: on, off and unknown. Unknown shows a dash and leaves the button
// unchecked and disabled, so nothing can be toggled from a state that was never read.
void ControlWindow::apply_switch(QPushButton *button, const QString &name)
{
    const std::optional<bool> value = panel.switch_state(name);
    QString label = name;
    // Only the label changes; the panel is still asked for NR.
    if (name == QLatin1String("NR") && yaesu_)
        label = QStringLiteral("DNR");
    // The group box already carries the title, so this button shows the bare state.
    if (name == QLatin1String("NOTCH"))
        label.clear();
    const QString state = value ? (*value ? QStringLiteral("ON") : QStringLiteral("OFF")) : QStringLiteral("—");
    button->setText(label.isEmpty() ? state : label + QLatin1Char(' ') + state);
    button->setChecked(value.value_or(false));
    button->setEnabled(panel.is_ready() && value.has_value());
    // The notch switch is explained by the kind selected, AN or MN.
    const QString key = name == QLatin1String("NOTCH") ? panel.notch_feature() : name;
    if (!value)
        button->setToolTip(ravelk::tr("ui.6d42957d5804b8b9"));
    else if (key == QLatin1String("AN"))
        button->setToolTip(ravelk::tr("ui.e8e30a6a07a873b0"));
    else if (key == QLatin1String("MN"))
        button->setToolTip(ravelk::tr("ui.bb082732e24bece4"));
    else
        button->setToolTip(name);
}

void ControlWindow::apply_filter()
{
    const bool hamlib = panel.hamlib_layout();
    // While the panel is not ready the filter counts as unknown, which disables the controls and
    // clears their checks.
    const std::optional<FilterRecord> state = panel.is_ready() ? panel.filter_state() : std::nullopt;
    const bool enabled = panel.is_ready() && state.has_value();
    for (std::size_t i = 0; i < filter_buttons.size(); ++i) {
        // Two layouts share the box: the three fixed buttons, or the width list with NARROW. One
        // hides when the other shows.
        filter_buttons[i]->setVisible(!hamlib);
        filter_buttons[i]->setEnabled(enabled);
        // Button 0 stands for filter 1, so a value of 2 checks the second button.
        filter_buttons[i]->setChecked(state && state->value == int(i) + 1);
    }
    width_label->setVisible(hamlib);
    width->setVisible(hamlib);
    narrow->setVisible(hamlib);
    if (hamlib) {
        const std::vector<std::pair<int, QString>> options = state ? state->options : decltype(width_options_){};
        const QSignalBlocker block(width);
        // The list is refilled only when the choices really changed. While the state is unknown
        // the old entries stay and are only disabled.
        if (options != width_options_ && state) {
            width->clear();
            for (const auto &[value, label] : options)
                width->addItem(label, value);
            width_options_ = options;
        }
        // findData() gives -1 for a width not in the list, which leaves nothing selected, just as
        // an unknown state does.
        width->setCurrentIndex(state ? width->findData(state->value) : -1);
        width->setEnabled(enabled && !width_options_.empty());
        const std::optional<bool> n = state ? state->narrow : std::nullopt;
        narrow->setText(QStringLiteral("NARROW ") +
                        (n ? (*n ? QStringLiteral("ON") : QStringLiteral("OFF")) : QStringLiteral("—")));
        narrow->setChecked(n.value_or(false));
        narrow->setEnabled(enabled && n.has_value());
    }
    // A missing profile becomes an empty name and gets the general tool tip.
    const QString model = panel.band_profile().value_or(QString());
    filter_box->setToolTip(model == QLatin1String("TS-890S") || model == QLatin1String("TS-990S")
                               ? ravelk::tr("ui.c66c234e2612aca7")
                               : ravelk::tr("ui.3d309c7f5a79d659"));
}

void ControlWindow::apply()
{
    // Bands, labels and modes are rebuilt first, so the loops below set the state of the new
    // buttons.
    if (built_bands_ != panel.band_profile())
        build_bands();
    const bool yaesu = is_yaesu_model(panel.band_profile().value_or(QString()));
    // The second test is for items that have no label yet. Only the texts change, so the selection
    // and the data behind it stay.
    if (yaesu != yaesu_ || notch_mode->itemText(0).isEmpty()) {
        yaesu_ = yaesu;
        notch_mode->setItemText(0, yaesu ? QStringLiteral("DNF") : ravelk::tr("ui.36147b7e34df7ac8"));
        notch_mode->setItemText(1, yaesu ? QStringLiteral("NOTCH") : ravelk::tr("ui.e794646f29f66a94"));
    }
    if (!modes_built_ || built_modes_ != panel.modes())
        build_modes();
    const bool ready = panel.is_ready();
    rit_button->setEnabled(panel.rit_enabled());
    notice->setText(panel.notice());
    notice->setVisible(!panel.notice().isEmpty());
    // Ends a drag in progress, because the knob is about to be disabled and would ignore further
    // moves.
    if (!ready)
        dial->model.release();
    for (QPushButton *b : mode_buttons) {
        b->setEnabled(ready);
        const std::optional<QString> checked = panel.checked_mode();
        // The button's text is the mode's name from build_modes(), so the text serves as the key.
        b->setChecked(checked && *checked == b->text());
    }
    for (QWidget *w : std::initializer_list<QWidget *>{entry, set_button, dial, minus, plus})
        w->setEnabled(ready);
    apply_switch(nb, QStringLiteral("NB"));
    apply_switch(nr, QStringLiteral("NR"));
    apply_switch(notch, QStringLiteral("NOTCH"));
    tune->setEnabled(panel.tune_enabled());
    apply_filter();
    note->setText(panel.note());
    // Frequency.
    const std::optional<std::int64_t> hz = panel.shown_hz();
    freq_label->setText(frequency_text(hz));
    // The field is left alone while it has the focus or holds text not yet applied. The fraction
    // is padded to six digits: 7035000 Hz reads 7.035000, where an unpadded 35000 would read as
    // 7.35 MHz.
    if (hz && !entry_edited && !entry->hasFocus())
        entry->setText(QStringLiteral("%1.%2").arg(*hz / 1000000).arg(*hz % 1000000, 6, 10, QLatin1Char('0')));
    // Buttons and bands are matched by position, and both sizes bound the loop in case the lists
    // differ in length. Band edges count as inside; an unknown frequency checks no band.
    for (std::size_t i = 0; i < band_buttons.size() && i < panel.bands().size(); ++i) {
        band_buttons[i]->setEnabled(ready);
        band_buttons[i]->setChecked(hz && *hz >= panel.bands()[i].low && *hz <= panel.bands()[i].high);
    }
}

}  // namespace ravelk
