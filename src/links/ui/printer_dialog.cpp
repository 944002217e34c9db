/*
 * Shows the stored printer settings in widgets and turns the widgets back into a PrinterSettings
 * on saving. The constructor reads the settings through one callback, and save() hands the result
 * of values() to the other. An empty answer closes the dialog, while any other text appears in the
 * red line and keeps it open. The print target has no widget here and is read afresh from the
 * store callback for each values() call.
 */
#include "links/ui/printer_dialog.h"

#include "core/i18n.h"
#include "links/printer.h"
#include "rig/radio.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace ravelk::printer {

// The parameters are moved into the members first, so the body must call stored_ and not the
// emptied parameter. The settings callback has to be set, since calling an empty std::function
// throws; apply_settings may be empty.
PrinterDialog::PrinterDialog(StoredSettings stored_settings,
                             std::function<QString(const PrinterSettings &)> apply_settings, QWidget *parent,
                             std::optional<PortChoices> choices)
    : QDialog(parent), stored_(std::move(stored_settings)), apply_(std::move(apply_settings))
{
    setWindowTitle(ravelk::tr("ui.367fa7c39c471283"));
    setModal(false);
    resize(610, 500);
    const PrinterSettings stored = stored_();

    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    layout->addLayout(form);

    port_ = new QComboBox(this);
    port_->setEditable(true);
    // Index 0 is the blank entry for "no port", so real ports start at index 1. The code below and
    // values() both rely on this by testing for an index above 0.
    port_->addItem(QString(), QString());
    // The system is asked only when no list was given; a list that is present but empty offers
    // just the blank entry.
    const PortChoices offered = choices ? *choices : CIVController::port_choices();
    for (const auto &[device, label] : offered)
        port_->addItem(label, device);
    const QString &stored_port = stored.port;
    // Looks up the device name, not the label. With COM3 and COM5 offered, a stored COM5 gives
    // index 2 and is selected. A stored COM7 gives -1, so the blank entry is selected and COM7 is
    // put in as typed text; a port that is unplugged at the moment is thus kept on saving.
    const int at = stored_port.isEmpty() ? 0 : port_->findData(stored_port);
    if (at > 0) {
        port_->setCurrentIndex(at);
    } else {
        port_->setCurrentIndex(0);
        port_->setEditText(stored_port);
    }
    form->addRow(ravelk::tr("ui.fb418971ce474cff"), port_);

    baud_ = new QComboBox(this);
    const int stored_baud = static_cast<int>(stored.baud);
    for (int rate : {9600, 19200, 38400, 57600, 115200})
        baud_->addItem(QString::number(rate));
    // A stored speed outside the usual list is appended, so the lookup after this always finds it.
    // For example 4800 becomes the sixth entry at index 5; without it no entry would be selected
    // and the empty text would be read back as 0.
    if (baud_->findText(QString::number(stored_baud)) < 0)
        baud_->addItem(QString::number(stored_baud));
    baud_->setCurrentIndex(baud_->findText(QString::number(stored_baud)));
    form->addRow(ravelk::tr("ui.0ef8231ef71ffbbc"), baud_);

    ignore_short_ = new QCheckBox(ravelk::tr("ui.8af95735ce0b5bb6"), this);
    ignore_short_->setChecked(stored.ignore_short);
    min_chars_ = new QSpinBox(this);
    // The range is set before the value in each spin box here, because setValue() clamps to the
    // range in force and the default one ends at 99.
    min_chars_->setRange(static_cast<int>(PrinterSettings::MIN_CHARS_RANGE.low),
                         static_cast<int>(PrinterSettings::MIN_CHARS_RANGE.high));
    min_chars_->setValue(static_cast<int>(stored.min_chars));
    // The connection below reacts only to changes, so the starting state has to be set by hand.
    // The ACK time-out further down follows the same pattern.
    min_chars_->setEnabled(ignore_short_->isChecked());
    connect(ignore_short_, &QCheckBox::toggled, min_chars_, &QWidget::setEnabled);
    auto *short_row = new QHBoxLayout;
    short_row->addWidget(ignore_short_);
    short_row->addWidget(min_chars_);
    short_row->addStretch(1);
    form->addRow(short_row);

    columns_ = new QSpinBox(this);
    columns_->setRange(static_cast<int>(PrinterSettings::COLUMNS_RANGE.low),
                       static_cast<int>(PrinterSettings::COLUMNS_RANGE.high));
    columns_->setValue(static_cast<int>(stored.columns));
    form->addRow(ravelk::tr("ui.4bf3090d2a291239"), columns_);

    line_delay_ = new QDoubleSpinBox(this);
    line_delay_->setRange(PrinterSettings::LINE_DELAY_RANGE.low, PrinterSettings::LINE_DELAY_RANGE.high);
    // The box rounds to the decimals set here, so a stored 0.256 is shown, and saved again, as
    // 0.26.
    line_delay_->setDecimals(2);
    line_delay_->setSingleStep(0.1);
    line_delay_->setSuffix(ravelk::tr("ui.00fe8dda1fd70f64"));
    line_delay_->setValue(stored.line_delay);
    form->addRow(ravelk::tr("ui.dabec13e95dbeefc"), line_delay_);

    ack_ = new QCheckBox(ravelk::tr("ui.3a8e52dda92e6f43"), this);
    ack_->setChecked(stored.ack);
    form->addRow(ack_);

    ack_timeout_ = new QDoubleSpinBox(this);
    ack_timeout_->setRange(PrinterSettings::ACK_TIMEOUT_RANGE.low, PrinterSettings::ACK_TIMEOUT_RANGE.high);
    ack_timeout_->setDecimals(2);
    ack_timeout_->setSuffix(ravelk::tr("ui.00fe8dda1fd70f64"));
    ack_timeout_->setValue(stored.ack_timeout);
    ack_timeout_->setEnabled(ack_->isChecked());
    connect(ack_, &QCheckBox::toggled, ack_timeout_, &QWidget::setEnabled);
    form->addRow(ravelk::tr("ui.b31db51fcde4cca8"), ack_timeout_);

    max_jobs_ = new QSpinBox(this);
    max_jobs_->setRange(static_cast<int>(PrinterSettings::MAX_JOBS_RANGE.low),
                        static_cast<int>(PrinterSettings::MAX_JOBS_RANGE.high));
    max_jobs_->setValue(static_cast<int>(stored.max_jobs));
    form->addRow(ravelk::tr("ui.81dc809012674e9d"), max_jobs_);

    timestamps_ = new QCheckBox(ravelk::tr("ui.61d71baa1a51a2ab"), this);
    timestamps_->setChecked(stored.timestamps);
    form->addRow(timestamps_);

    auto *note = new QLabel(ravelk::tr("ui.12c1f8c5758b0feb"), this);
    note->setWordWrap(true);
    layout->addWidget(note);

    error_ = new QLabel(this);
    error_->setWordWrap(true);
    error_->setStyleSheet(QStringLiteral("color: #b3261e;"));
    layout->addWidget(error_);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *save_button = new QPushButton(ravelk::tr("保存"), this);
    auto *cancel_button = new QPushButton(ravelk::tr("キャンセル"), this);
    buttons->addWidget(save_button);
    buttons->addWidget(cancel_button);
    layout->addLayout(buttons);
    connect(save_button, &QPushButton::clicked, this, [this] { save(); });
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
}

// Builds the result from the widgets without changing anything, so it can be called at any time.
PrinterSettings PrinterDialog::values() const
{
    QString port = port_->currentText();
    const int at = port_->currentIndex();
    // In an editable box the current index can still point at the last chosen item after the text
    // was changed. Only when the text equals that item's label is the device name taken from its
    // data. With the label "COM3 (USB)" for device COM3, the untouched text gives COM3, while
    // typing COM9 over it gives COM9.
    if (at > 0 && port_->currentText() == port_->itemText(at))
        port = port_->itemData(at).toString();
    PrinterSettings page;
    page.port = port.trimmed();
    page.baud = baud_->currentText().toInt();
    // Using the copy read by the constructor here would undo a target chosen in the meantime.
    page.target = stored_().target;
    page.ignore_short = ignore_short_->isChecked();
    page.min_chars = min_chars_->value();
    page.columns = columns_->value();
    page.line_delay = line_delay_->value();
    page.ack = ack_->isChecked();
    page.ack_timeout = ack_timeout_->value();
    page.max_jobs = max_jobs_->value();
    page.timestamps = timestamps_->isChecked();
    return page;
}

void PrinterDialog::save()
{
    // Without a callback the refusal is empty, so the dialog closes as accepted and nothing is
    // stored.
    const QString refusal = apply_ ? apply_(values()) : QString();
    if (!refusal.isEmpty()) {
        error_->setText(refusal);
        return;
    }
    // Removes the reason left by an earlier refused try before the dialog closes.
    error_->clear();
    accept();
}

} // namespace ravelk::printer
