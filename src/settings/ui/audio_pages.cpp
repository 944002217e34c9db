/*
 * Builds the Audio IN and Audio OUT tabs and carries device choice and gain between the audio JSON
 * section and the widgets. Both tabs fill their device list through DeviceBox, which keeps the
 * selection in each item's data and a stale mark in a second role, so the list can be read back
 * without asking the system again. Refilling is silent, so code that needs to react to it calls
 * update_availability() itself. The dialog reads the results through DeviceBox::current() and
 * gain(); the pages store nothing. Level and ALC displays are pushed in from outside through the
 * show methods.
 */
#include "settings/ui/audio_pages.h"

#include "core/i18n.h"
#include "core/station_settings.h"
#include "modem/alc_display.h"
#include "modem/rx_level.h"
#include "modem/tx_level.h"
#include "modem/ui/windows_volume.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <algorithm>
#include <cmath>

namespace ravelk::settings {

namespace {

QLabel *note(const QString &text, QWidget *parent, bool help = true)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    // The object name lets a style sheet pick out help texts; notes made with help set to false
    // keep the ordinary label look.
    if (help)
        label->setObjectName(QStringLiteral("helpText"));
    return label;
}

// Marks the added item of a stored device that is not present.
constexpr int STALE_ROLE = Qt::UserRole + 1;

} // namespace

QString DeviceBox::fill(QComboBox *box, const QString &kind, const Json &selected, const DeviceLister &lister)
{
    const DeviceList list = device_list(kind, selected, lister);
    // clear() and addItem() change the current index. Without the blocker the page's change
    // handler would run on a half-filled list and could remove entries from it.
    const QSignalBlocker block(box);
    box->clear();
    for (const DeviceItem &item : list.items) {
        box->addItem(item.text, selection_item_data(item.data));
        box->setItemData(box->count() - 1, item.stale, STALE_ROLE);
    }
    // Set last, when all rows exist, because the index refers to the finished list.
    box->setCurrentIndex(list.current);
    return list.error;
}

Json DeviceBox::current(const QComboBox *box)
{
    const QVariant data = box->currentData();
    // An empty list or no current row has no valid data and counts as AUTO.
    if (!data.isValid())
        return "AUTO";
    return selection_from_item_data(data);
}

void DeviceBox::drop_legacy_auto(QComboBox *box)
{
    const int index = box->findData(selection_item_data(Json("AUTO")));
    // AUTO is kept only while it is the current choice. With AUTO, A and B listed, picking B
    // removes AUTO and B moves from row 2 to row 1. That shift may emit another index change and
    // call this again; the nested call ends once findData returns -1.
    if (index >= 0 && index != box->currentIndex())
        box->removeItem(index);
}

std::vector<DeviceItem> DeviceBox::items(const QComboBox *box)
{
    std::vector<DeviceItem> out;
    // The vector keeps the combo box's row order, so an index into it is also a row;
    // update_availability() and rebind() depend on that.
    for (int i = 0; i < box->count(); ++i)
        out.push_back({box->itemText(i), selection_from_item_data(box->itemData(i)), box->itemData(i, STALE_ROLE).toBool()});
    return out;
}

AudioInPage::AudioInPage(const DeviceLister &lister, QWidget *parent) : QWidget(parent), lister_(lister)
{
    auto *form = new QFormLayout(this);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    audio_in = new QComboBox(this);
    form->addRow(QStringLiteral("Audio IN"), audio_in);
    form->addRow(QString(), note(ravelk::tr("ui.f64ba79915c04f8b"), this));
    volume = new WindowsVolumeWidget(audio_in, QStringLiteral("input"), this);
    form->addRow(volume);
    auto *gain_row = new QHBoxLayout;
    rx_gain = new QSlider(Qt::Horizontal, this);
    // Percent of the receive gain: 10 to 300 stands for a factor of 0.1 to 3.0.
    rx_gain->setRange(10, 300);
    rx_label = new QLabel(this);
    rx_label->setMinimumWidth(44);
    initial_button = new QPushButton(ravelk::tr("ui.6372d78797362875"), this);
    initial_button->setToolTip(ravelk::tr("ui.288f092e337e724d"));
    gain_row->addWidget(rx_gain, 1);
    gain_row->addWidget(rx_label);
    gain_row->addWidget(initial_button);
    form->addRow(ravelk::tr("ui.e0989c705a08bff3"), gain_row);
    auto *meter_row = new QHBoxLayout;
    rx_meter = new QProgressBar(this);
    rx_meter->setRange(0, 100);
    rx_state = new QLabel(this);
    rx_state->setFixedWidth(42);
    rx_state->setToolTip(ravelk::tr("ui.ab87f3c2cbea0e9a"));
    meter_row->addWidget(rx_meter, 1);
    meter_row->addWidget(rx_state);
    form->addRow(ravelk::tr("ui.cd8dc38be5fb329b"), meter_row);
    form->addRow(QString(), note(ravelk::tr("ui.a281684c744c4a90"), this, false));
    form->addRow(QString(), note(ravelk::tr("ui.f045587050bec9bd"), this));
    save_button = new QPushButton(ravelk::tr("ui.6e82b2bf5e205f8f"), this);
    form->addRow(QString(), save_button);

    // Sets 50 %, a gain of 0.5. It goes through the slider, so whoever listens to valueChanged
    // hears of it as with a move by hand.
    connect(initial_button, &QPushButton::clicked, this, [this] { rx_gain->setValue(50); });
    connect(audio_in, &QComboBox::currentIndexChanged, this, [this] { DeviceBox::drop_legacy_auto(audio_in); });
}

void AudioInPage::load(const Json &audio)
{
    const AudioSettings stored = AudioSettings::from_json(audio);
    // The error is kept and not shown on this page; AudioOutPage::load() takes such a text and
    // displays it.
    listing_error = DeviceBox::fill(audio_in, QStringLiteral("input"), stored.input_device, lister_);
    volume->reset();
    const QSignalBlocker block(rx_gain);
    rx_gain->setValue(static_cast<int>(stored.rx_gain * 100));
    // The blocked slider emits nothing, so the label is set by hand. It uses the slider's value
    // after limiting: a stored gain of 5.0 gives 300%, not 500%.
    rx_label->setText(QStringLiteral("%1%").arg(rx_gain->value()));
}

double AudioInPage::gain() const
{
    return rx_gain->value() / 100.0;
}

void AudioInPage::show_level(int value, int band)
{
    // The band indexes the colour and label tables below, so a number outside 0 to 4 is moved to
    // the nearest end. The level itself is expected within 0 to 100, because a QProgressBar
    // ignores values outside its range.
    band = std::clamp(band, 0, 4);
    rx_meter->setValue(value);
    rx_meter->setFormat(QStringLiteral("%1%").arg(value));
    rx_meter->setStyleSheet(QStringLiteral("QProgressBar::chunk { background: %1; }").arg(COLORS[band]));
    rx_state->setText(LABELS[band]);
    rx_state->setStyleSheet(QStringLiteral("color: %1; font-weight: bold;").arg(TEXT_COLORS[band]));
}

AudioOutPage::AudioOutPage(const DeviceLister &lister, QWidget *parent) : QWidget(parent), lister_(lister)
{
    auto *form = new QFormLayout(this);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    audio_out = new QComboBox(this);
    form->addRow(QStringLiteral("Audio OUT"), audio_out);
    auto *device_row = new QHBoxLayout;
    rebind_button = new QPushButton(ravelk::tr("ui.3a13935e213d6a26"), this);
    rescan_button = new QPushButton(ravelk::tr("ui.35034c60be24bfaf"), this);
    status = new QLabel(this);
    status->setWordWrap(true);
    status->setStyleSheet(QStringLiteral("color: #725d49; background: transparent; border: none; padding: 0;"));
    device_row->addWidget(rebind_button);
    device_row->addWidget(rescan_button);
    device_row->addWidget(status, 1);
    form->addRow(QString(), device_row);
    form->addRow(QString(), note(ravelk::tr("ui.09acce0bec978e52"), this));
    volume = new WindowsVolumeWidget(audio_out, QStringLiteral("output"), this);
    form->addRow(volume);
    auto *gain_row = new QHBoxLayout;
    tx_gain = new QSlider(Qt::Horizontal, this);
    tx_gain->setRange(0, 100);
    tx_label = new QLabel(this);
    tx_label->setMinimumWidth(30);
    gain_row->addWidget(tx_gain, 1);
    gain_row->addWidget(tx_label);
    form->addRow(ravelk::tr("ui.4cd82636e7230603"), gain_row);
    QLabel *level_note = note(ravelk::tr("ui.7baf25c906bf109b"), this);
    // Reserves six lines of text, so a wrapped note has room when the form is laid out.
    level_note->setMinimumHeight(level_note->fontMetrics().lineSpacing() * 6);
    form->addRow(QString(), level_note);
    alc_meter = new QProgressBar(this);
    alc_meter->setRange(0, 120);
    alc_meter->setValue(0);
    alc_meter->setFormat(ravelk::tr("ui.9b5652a9d2212a19"));
    form->addRow(ravelk::tr("ui.e0d7761322289d68"), alc_meter);
    alc_good = new QLabel(ravelk::tr("ui.1e97c80054138853"), this);
    form->addRow(QString(), alc_good);
    alc_note = note(ravelk::tr("ui.7d3c34926543670f"), this, false);
    form->addRow(QString(), alc_note);
    // The buttons and the count label are children of one widget, so hiding or disabling that
    // widget covers the whole row.
    test_row = new QWidget(this);
    auto *row = new QHBoxLayout(test_row);
    row->setContentsMargins(0, 0, 0, 0);
    connect_button = new QPushButton(ravelk::tr("v115.connect"), test_row);
    test_tx_button = new QPushButton(ravelk::tr("ui.e34d5bd94eb35240"), test_row);
    // Starts disabled; nothing in this class enables it, so the owner does so when a test is
    // possible.
    test_tx_button->setEnabled(false);
    test_count_label = new QLabel(ravelk::tr("ui.2f3ee0fc058199a7"), test_row);
    row->addWidget(connect_button);
    row->addWidget(test_tx_button);
    row->addWidget(test_count_label);
    row->addStretch(1);
    form->addRow(QString(), test_row);
    tx_test_note = note(ravelk::tr("v115.connect_first"), this, false);
    form->addRow(QString(), tx_test_note);
    save_button = new QPushButton(ravelk::tr("ui.6e82b2bf5e205f8f"), this);
    form->addRow(QString(), save_button);
    listing_note = note(QString(), this);
    form->addRow(listing_note);

    connect(audio_out, &QComboBox::currentIndexChanged, this, [this] {
        // The AUTO row goes first because its removal can shift the rows, and the stale check
        // after it works with row numbers.
        DeviceBox::drop_legacy_auto(audio_out);
        update_availability();
    });
    connect(rescan_button, &QPushButton::clicked, this, [this] { rescan(); });
}

void AudioOutPage::load(const Json &audio, const QString &listing_error)
{
    const AudioSettings stored = AudioSettings::from_json(audio);
    QString error = DeviceBox::fill(audio_out, QStringLiteral("output"), stored.output_device, lister_);
    volume->reset();
    // The stored gain and its slider level are both kept for gain(), which passes them to
    // tx_gain_value with the present position. The rule can then tell whether the slider still
    // stands where load() put it.
    original_gain = stored.tx_gain;
    original_level = gain_to_level(original_gain);
    {
        const QSignalBlocker block(tx_gain);
        tx_gain->setValue(original_level);
    }
    tx_label->setText(QString::number(original_level));
    // An error from the caller replaces the one from the output listing, so the single note shows
    // one message. With neither, it shows the standing text.
    if (!listing_error.isEmpty())
        error = listing_error;
    listing_note->setText(error.isEmpty() ? ravelk::tr("ui.576351e2ada676f7") : error);
    // The fill above was silent, so the stale state of the loaded device has to be worked out
    // here.
    update_availability();
}

double AudioOutPage::gain() const
{
    return tx_gain_value(tx_gain->value(), original_level, original_gain);
}

void AudioOutPage::update_availability()
{
    const auto items = DeviceBox::items(audio_out);
    const int current = audio_out->currentIndex();
    // currentIndex() is -1 for an empty list, so the range is checked before the vector is
    // indexed.
    const bool stale = current >= 0 && current < static_cast<int>(items.size())
                    && is_stale(items[static_cast<std::size_t>(current)]);
    const auto matches = matching_outputs(items, current);
    // Rebinding is offered only for a stale device with exactly one match. With none or two there
    // is no clear replacement: the button stays hidden and the status shows the other text.
    rebind_button->setVisible(stale && matches.size() == 1);
    status->setVisible(stale);
    if (stale)
        status->setText(ravelk::tr("ui.aa672587f14fb7f2")
                        + (matches.size() == 1 ? ravelk::tr("ui.fbecbb2692fe4ba9") : ravelk::tr("ui.9b93f629e40c1b41")));
    else
        status->clear();
}

void AudioOutPage::rescan()
{
    // Read before fill() clears the list and then passed in as the selection, so a rescan looks
    // for the device chosen now and not the one last saved.
    const Json selection = DeviceBox::current(audio_out);
    DeviceBox::fill(audio_out, QStringLiteral("output"), selection, lister_);
    update_availability();
}

bool AudioOutPage::rebind()
{
    // Worked out afresh, because the list may have changed since the button was shown. Unless
    // there is exactly one match, the choice stays and the result is false.
    const auto matches = matching_outputs(DeviceBox::items(audio_out), audio_out->currentIndex());
    if (matches.size() != 1)
        return false;
    // Signals are on here, so the page's own handler runs and refreshes the button and the status
    // for the new device.
    audio_out->setCurrentIndex(matches.front());
    return true;
}

void AudioOutPage::show_alc(std::optional<double> value, double gain, std::optional<double> onset)
{
    // No value means the reading failed or was not available. The display is reset as a whole, so
    // no colour or verdict from an earlier reading remains.
    if (!value) {
        alc_meter->setValue(0);
        alc_meter->setFormat(ravelk::tr("ui.08acbe39bbb1062d"));
        alc_meter->setStyleSheet(QString());
        alc_good->setText(ravelk::tr("ui.8b44eb7116cf4984"));
        alc_good->setStyleSheet(QStringLiteral("color: #765d44;"));
        alc_note->setText(ravelk::tr("ui.8b3d01bf8a09cae0"));
        return;
    }
    const auto [good, colour] = classify(value, gain, onset);
    // The bar stops at its maximum of 120 while the text keeps the real reading: 135.5 fills the
    // bar and shows "ALC 135.5 / 120". Without the limit QProgressBar would ignore the value and
    // keep the previous one.
    alc_meter->setValue(static_cast<int>(std::min(120.0, *value)));
    alc_meter->setFormat(QStringLiteral("ALC %1 / 120").arg(QString::number(*value, 'g', 6)));
    // One arg() call replaces both %1 marks, so border and bar get the same colour from classify.
    alc_meter->setStyleSheet(QStringLiteral("QProgressBar { border: 2px solid %1; } QProgressBar::chunk { background: %1; }")
                                 .arg(colour));
    if (good) {
        alc_good->setText(ravelk::tr("ui.7fcb53e00458f9a5"));
        alc_good->setStyleSheet(QStringLiteral("color: white; background: #208341; font-weight: bold; padding: 4px;"));
        alc_note->setText(ravelk::tr("ui.b0616e27bddaf033"));
    } else {
        alc_good->setText(ravelk::tr("ui.581dce38e3ecb48f"));
        alc_good->setStyleSheet(QStringLiteral("color: #765d44;"));
        alc_note->setText(ravelk::tr("ui.8b75f49df672a1a5"));
    }
}

void AudioOutPage::show_alc_stopped()
{
    // Clears the meter and the verdict but leaves alc_note alone, so the advice from the last
    // reading can still be read after the test.
    alc_meter->setValue(0);
    alc_meter->setFormat(ravelk::tr("ui.07534165f419d0c6"));
    alc_meter->setStyleSheet(QString());
    alc_good->setText(ravelk::tr("ui.6dfd71243d7c36d2"));
    alc_good->setStyleSheet(QStringLiteral("color: #765d44;"));
}

} // namespace ravelk::settings
