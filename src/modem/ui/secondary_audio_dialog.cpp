/*
 * Lets the user switch a second audio output on or off, pick its device and set its volume. The
 * constructor repairs the settings it is given, fetches the device list and turns both into
 * widgets. From then on the widgets hold the state: values() reads them back, and save() checks
 * that result before passing it to the callback. The two update methods keep the controls in step
 * with the tick box and the slider, and the constructor calls them once itself.
 */
#include "modem/ui/secondary_audio_dialog.h"

#include "core/error.h"
#include "core/error_text.h"
#include "core/i18n.h"
#include "core/station_settings.h"
#include "modem/audio_devices.h"
#include "modem/secondary_audio.h"
#include "modem/ui/windows_volume.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <cmath>

namespace ravelk {

bool same_device_selection(const Json &a, const Json &b)
{
    return audio_devices::same_device(a, b);
}

SecondaryChoices secondary_device_choices(const Json &primary)
{
    secondary_audio::Choices listed = secondary_audio::secondary_choices(primary);
    return {std::move(listed.choices), std::move(listed.excluded)};
}

SecondaryAudioDialog::SecondaryAudioDialog(const SecondaryAudioSettings &settings,
                                           std::function<void(const SecondaryAudioSettings &)> save,
                                           QWidget *parent, const Json &primary_device, SecondaryChoicesFn choices)
    : QDialog(parent), save_(std::move(save))
{
    warn = [this](const QString &title, const QString &text) { QMessageBox::warning(this, title, text); };

    // Everything below works on the repaired copy. The device list is fetched before any widget
    // exists, so an error from it leaves the constructor with no half-built dialog.
    const SecondaryAudioSettings normal = settings.repaired();
    const bool enabled = normal.enabled;
    Json stored = normal.device;
    const double gain = normal.gain;

    // The listing's error goes to the opener.
    const SecondaryChoices listed = choices(primary_device);
    // A stored device that now denotes the primary output falls back to UNSET. Without this it
    // would be missing from the list, and the code further down would add it again as a
    // disconnected device.
    for (const Json &excluded : listed.excluded)
        if (same_device_selection(stored, excluded)) {
            stored = AudioSettings::UNSET;
            break;
        }

    setWindowTitle(ravelk::tr("第二AudioOUTの設定"));
    setModal(true);
    resize(520, 260);

    enable_ = new QCheckBox(ravelk::tr("第二AudioOUTを有効にする"), this);
    enable_->setChecked(enabled);
    note_ = new QLabel(ravelk::tr("主AudioOUTと同じ送信音を、確認用などの別の出力先へ出します。"), this);
    note_->setWordWrap(true);
    auto *primary_note = new QLabel(ravelk::tr("主AudioOUTで使用する出力先は、一覧に表示されません。"), this);
    primary_note->setWordWrap(true);

    device_ = new QComboBox(this);
    // Always item 0, so a selection reset to UNSET above finds a match and is not taken for a
    // missing device.
    device_->addItem(ravelk::tr("未設定"), selection_item_data(Json(AudioSettings::UNSET)));
    try {
        for (const auto &[selection, label] : listed.choices)
            device_->addItem(label, selection_item_data(selection));
    } catch (const std::exception &e) {
        note_->setText(note_->text() + QStringLiteral("\n") + error_text(e));
    }
    // The match is plain equality of the selection values, whereas the exclusion above goes
    // through same_device_selection.
    int chosen = -1;
    for (int i = 0; i < device_->count(); ++i)
        if (selection_from_item_data(device_->itemData(i)) == stored) {
            chosen = i;
            break;
        }
    if (chosen < 0) {
        // A device that is gone is shown and kept, never replaced silently.
        QString name;
        // The label comes from the record's name, from the string itself, or from the JSON text
        // for other kinds of value. The item data stays the stored selection, so saving without
        // touching the box hands it back.
        if (stored.is_object())
            name = QString::fromStdString(stored.value("name", std::string()));
        else if (stored.is_string())
            name = QString::fromStdString(stored.get<std::string>());
        else
            name = QString::fromStdString(stored.dump());
        device_->addItem(name + ravelk::tr("（未接続／無効）"), selection_item_data(stored));
        chosen = device_->count() - 1;
    }
    device_->setCurrentIndex(chosen);

    gain_ = new QSlider(Qt::Horizontal, this);
    // The range has to come before the value: a slider starts with a maximum of 99, and a gain of
    // 1.5 (150) would be cut down to that.
    gain_->setRange(0, 200);
    // Rounds rather than truncates: 0.29 * 100.0 comes out just below 29 in binary and would
    // otherwise show as 28.
    gain_->setValue(static_cast<int>(std::nearbyint(gain * 100.0)));
    gain_label_ = new QLabel(this);
    auto *gain_row = new QHBoxLayout;
    gain_row->addWidget(gain_, 1);
    gain_row->addWidget(gain_label_);

    auto *form = new QFormLayout;
    form->addRow(ravelk::tr("出力デバイス"), device_);
    form->addRow(ravelk::tr("音量"), gain_row);

    auto *distortion = new QLabel(ravelk::tr("100％を超えると音が歪む場合があります。"), this);
    distortion->setWordWrap(true);
    status_ = new QLabel(this);
    status_->setWordWrap(true);

    auto *save_button = new QPushButton(ravelk::tr("保存"), this);
    auto *close_button = new QPushButton(ravelk::tr("閉じる"), this);
    // Buttons in a dialog are auto-default unless told otherwise, and Enter could then trigger one
    // of them.
    save_button->setAutoDefault(false);
    close_button->setAutoDefault(false);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(save_button);
    buttons->addWidget(close_button);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(enable_);
    layout->addWidget(note_);
    layout->addWidget(primary_note);
    layout->addLayout(form);
    layout->addWidget(distortion);
    layout->addWidget(status_);
    layout->addLayout(buttons);

    connect(enable_, &QCheckBox::toggled, this, &SecondaryAudioDialog::update_enabled);
    connect(gain_, &QSlider::valueChanged, this, &SecondaryAudioDialog::update_gain);
    connect(save_button, &QPushButton::clicked, this, &SecondaryAudioDialog::save);
    connect(close_button, &QPushButton::clicked, this, &QDialog::reject);
    // The initial values were set before the signals were connected, so the enabled state, label
    // text and colours are applied by hand here.
    update_enabled(enable_->isChecked());
    update_gain(gain_->value());
}

// Greys out the device and volume only. values() still reads them, so switching the output off
// keeps both choices.
void SecondaryAudioDialog::update_enabled(bool enabled)
{
    device_->setEnabled(enabled);
    gain_->setEnabled(enabled);
}

void SecondaryAudioDialog::update_gain(int value)
{
    // Exactly 100 keeps the normal colour; the warning colour starts at 101.
    const QString colour = value > 100 ? QStringLiteral("#d32f2f") : QStringLiteral("#d88724");
    gain_label_->setText(QString::number(value) + QStringLiteral("%"));
    gain_label_->setStyleSheet(QStringLiteral("color: %1;").arg(colour));
    gain_->setStyleSheet(QStringLiteral(
        "QSlider::groove:horizontal { height: 6px; background: #c7c7c7; border-radius: 3px; }"
        "QSlider::sub-page:horizontal { background: %1; border-radius: 3px; }"
        "QSlider::handle:horizontal { width: 14px; background: #fffaf2; border: 1px solid %1;"
        " margin: -5px 0; border-radius: 6px; }").arg(colour));
}

// Turns the percentage back into a factor, so slider position 150 gives a gain of 1.5.
SecondaryAudioSettings SecondaryAudioDialog::values() const
{
    SecondaryAudioSettings out;
    out.enabled = enable_->isChecked();
    out.device = selection_from_item_data(device_->currentData());
    out.gain = gain_->value() / 100.0;
    return out;
}

void SecondaryAudioDialog::save()
{
    const SecondaryAudioSettings chosen = values();
    // A device is required only when the output is enabled; a disabled one may be saved as UNSET.
    if (chosen.enabled && chosen.device == Json(AudioSettings::UNSET)) {
        status_->setText(ravelk::tr("第二AudioOUTの出力先を選択してください。"));
        return;
    }
    // Failures are caught here because this runs as a slot, and exceptions must not travel through
    // Qt's signal delivery. The dialog stays open after success and failure alike.
    try {
        save_(chosen);
    } catch (const std::exception &e) {
        warn(ravelk::tr("第二AudioOUTの設定"), error_text(e));
        return;
    }
    status_->setText(ravelk::tr("第二AudioOUTの設定を保存しました。"));
}

} // namespace ravelk
