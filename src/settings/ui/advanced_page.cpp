/*
 * Moves the tone, mode and display settings between the advanced JSON section and a form. load()
 * fills the widgets, the user or reset() changes them, and read() writes them back; nothing is
 * stored before read(). The shift, mark and space boxes are tied together through tones_: an edit
 * goes into tones_, which is then written to all three boxes with their signals off. The fsk flag
 * set by load() decides what the mode list offers and whether read() stores the mode.
 */
#include "settings/ui/advanced_page.h"

#include "core/i18n.h"
#include "core/station_settings.h"
#include "settings/ui/radio_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace ravelk::settings {

namespace {

QSpinBox *whole_box(int low, int high, QWidget *parent)
{
    auto *box = new QSpinBox(parent);
    // The range also limits values set by code: a mark of 200 put into a box from 300 to 3500
    // becomes 300.
    box->setRange(low, high);
    box->setSuffix(QStringLiteral(" Hz"));
    return box;
}

} // namespace

AdvancedPage::AdvancedPage(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    auto *warning = new QLabel(ravelk::tr("ui.554478281f77814e"), this);
    warning->setObjectName(QStringLiteral("helpText"));
    warning->setWordWrap(true);
    layout->addWidget(warning);
    auto *form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    data_mode = new QComboBox(this);
    rtty_baud = new QDoubleSpinBox(this);
    rtty_baud->setRange(30, 300);
    // Two decimals keep a rate such as 45.45; the box rounds anything finer, so 45.4545 would be
    // read back as 45.45.
    rtty_baud->setDecimals(2);
    rtty_baud->setSuffix(QStringLiteral(" baud"));
    shift = whole_box(50, 1000, this);
    mark = whole_box(300, 3500, this);
    space = whole_box(300, 3500, this);
    invert = new QCheckBox(ravelk::tr("ui.cbbd64975fc85d89"), this);
    spec_width = new QComboBox(this);
    spec_width->addItem(QStringLiteral("500 Hz"), 500);
    spec_width->addItem(QStringLiteral("1 kHz"), 1000);
    spec_width->addItem(QStringLiteral("2 kHz"), 2000);
    spec_width->addItem(QStringLiteral("3 kHz"), 3000);
    tune_tol = whole_box(20, 250, this);
    show_swr = new QCheckBox(ravelk::tr("v115.show_swr"), this);
    show_pwr = new QCheckBox(ravelk::tr("v115.show_pwr"), this);
    form->addRow(ravelk::tr("ui.a0a3d4182392ee0e"), data_mode);
    form->addRow(ravelk::tr("ui.50022e97e35f13db"), rtty_baud);
    form->addRow(QStringLiteral("Shift"), shift);
    form->addRow(QStringLiteral("Mark"), mark);
    form->addRow(QStringLiteral("Space"), space);
    form->addRow(ravelk::tr("ui.1f4b4a7dd5e867a6"), invert);
    form->addRow(ravelk::tr("ui.b4810bd0256c51ef"), spec_width);
    form->addRow(ravelk::tr("ui.c747e4873d78574c"), tune_tol);
    form->addRow(show_swr);
    form->addRow(show_pwr);
    layout->addLayout(form);
    auto *reset_button = new QPushButton(ravelk::tr("ui.01956a753c3d1f99"), this);
    layout->addWidget(reset_button, 0, Qt::AlignLeft);
    layout->addStretch(1);

    connect(reset_button, &QPushButton::clicked, this, [this] { reset(); });
    // A change goes to tones_ first, which may adjust the other tones, and apply() then shows the
    // result. The mark and space handlers below work the same way, each naming the value the user
    // has just moved.
    connect(shift, &QSpinBox::valueChanged, this, [this](int v) {
        tones_.set_shift(v);
        apply(tones_);
    });
    connect(mark, &QSpinBox::valueChanged, this, [this](int v) {
        tones_.set_mark(v);
        apply(tones_);
    });
    connect(space, &QSpinBox::valueChanged, this, [this](int v) {
        tones_.set_space(v);
        apply(tones_);
    });
}

void AdvancedPage::apply(const Tones &tones)
{
    // Without the blockers, setting one box would call its handler and start another round of
    // changes from a half-updated set of tones.
    const QSignalBlocker b1(shift), b2(mark), b3(space);
    shift->setValue(tones.shift);
    mark->setValue(tones.mark);
    space->setValue(tones.space);
}

void AdvancedPage::load(const Json &advanced, bool fsk_mode, const QStringList &fsk_modes, const QString &fsk_value)
{
    fsk = fsk_mode;
    const ToneSettings stored = ToneSettings::from_json(advanced);
    {
        const QSignalBlocker block(data_mode);
        data_mode->clear();
        if (fsk)
            data_mode->addItems(fsk_modes);
        else
            data_mode->addItems(ToneSettings::DATA_MODES);
        // FSK takes the mode from the caller, with RTTY for an empty one; AFSK takes it from the
        // stored section. A text that the list does not offer falls back to the first entry.
        const QString current = fsk ? (fsk_value.isEmpty() ? QStringLiteral("RTTY") : fsk_value)
                                    : stored.data_mode;
        const int index = data_mode->findText(current);
        data_mode->setCurrentIndex(index >= 0 ? index : 0);
    }
    rtty_baud->setValue(stored.rtty_baud);
    tones_.mark = static_cast<int>(stored.mark_hz);
    tones_.shift = static_cast<int>(stored.shift_hz);
    tones_.space = static_cast<int>(stored.space_hz);
    apply(tones_);
    // Read back from the boxes because they limit their values: a stored mark of 200 shows as 300,
    // and tones_ must start the next edit from 300 too.
    tones_ = {mark->value(), shift->value(), space->value()};
    invert->setChecked(stored.invert);
    // Starting from the first entry keeps a choice made before this load from surviving when
    // select_data finds no entry for the stored width.
    spec_width->setCurrentIndex(0);
    select_data(spec_width, static_cast<int>(stored.spectrum_width_hz));
    tune_tol->setValue(static_cast<int>(stored.auto_tune_tolerance_hz));
    show_swr->setChecked(stored.show_swr);
    show_pwr->setChecked(stored.show_pwr);
}

void AdvancedPage::set_fsk_modes(const QStringList &modes)
{
    const QSignalBlocker block(data_mode);
    // Taken before clear(), which empties it. If the new list lacks this text, the combo box stays
    // on the first entry, which Qt selects when items are added to an empty list.
    const QString previous = data_mode->currentText();
    data_mode->clear();
    data_mode->addItems(modes);
    const int index = data_mode->findText(previous);
    if (index >= 0)
        data_mode->setCurrentIndex(index);
}

void AdvancedPage::read(Json &advanced) const
{
    ToneSettings t;
    t.data_mode = data_mode->currentText();
    t.rtty_baud = rtty_baud->value();
    t.shift_hz = shift->value();
    t.mark_hz = mark->value();
    t.space_hz = space->value();
    t.invert = invert->isChecked();
    // The width comes from the item's data and not its text, so "1 kHz" is stored as 1000.
    t.spectrum_width_hz = spec_width->currentData().toInt();
    t.auto_tune_tolerance_hz = tune_tol->value();
    t.show_swr = show_swr->isChecked();
    t.show_pwr = show_pwr->isChecked();
    t.store_page_values(advanced, !fsk);
}

void AdvancedPage::reset()
{
    // If the default mode is not in the present list, the chosen one stays.
    const int index = data_mode->findText(fsk ? QStringLiteral("RTTY") : ToneSettings::DEFAULT_DATA_MODE);
    if (index >= 0)
        data_mode->setCurrentIndex(index);
    rtty_baud->setValue(tones::DEFAULT_BAUD);
    // Signals stay on here, unlike in apply(), so each changed value also passes through the
    // handlers that update tones_. A box that already holds its default emits nothing.
    shift->setValue(170);
    mark->setValue(int(tones::DEFAULT_MARK_HZ));
    space->setValue(int(tones::DEFAULT_SPACE_HZ));
    invert->setChecked(false);
    select_data(spec_width, 1000);
    tune_tol->setValue(90);
    show_swr->setChecked(true);
    show_pwr->setChecked(true);
}

} // namespace ravelk::settings
