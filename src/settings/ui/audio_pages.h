#pragma once
// The Audio IN and Audio OUT tabs: device lists kept by identity, the gain
// sliders, the receive meter, the ALC meter and the test-transmission row.
#include "core/json.h"
#include "settings/audio_rules.h"

#include <QWidget>
#include <optional>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSlider;

namespace ravelk {
class WindowsVolumeWidget;
}

namespace ravelk::settings {

// A device list box: items carry selections as their data.
class DeviceBox {
public:
    // Fills the box; returns the listing error (translated) or empty.
    static QString fill(QComboBox *box, const QString &kind, const Json &selected, const DeviceLister &lister);
    // The current selection ("AUTO" when the box carries no data).
    static Json current(const QComboBox *box);
    // Keeps the legacy "AUTO" item only while it is current.
    static void drop_legacy_auto(QComboBox *box);
    static std::vector<DeviceItem> items(const QComboBox *box);
};

class AudioInPage : public QWidget {
    Q_OBJECT
public:
    AudioInPage(const DeviceLister &lister, QWidget *parent = nullptr);
    void load(const Json &audio);
    double gain() const;
    // The meter: value 0..100 in its band.
    void show_level(int value, int band);

    QString listing_error;
    QComboBox *audio_in;
    WindowsVolumeWidget *volume;
    QSlider *rx_gain;
    QLabel *rx_label;
    QPushButton *initial_button;
    QProgressBar *rx_meter;
    QLabel *rx_state;
    QPushButton *save_button;

private:
    DeviceLister lister_;
};

class AudioOutPage : public QWidget {
    Q_OBJECT
public:
    AudioOutPage(const DeviceLister &lister, QWidget *parent = nullptr);
    // listing_error: the error met while the Audio IN list was filled.
    void load(const Json &audio, const QString &listing_error);
    double gain() const;
    void update_availability();
    void rescan();
    // Selects the one matching device; false when there is not exactly one.
    bool rebind();
    // The ALC meter for a reading (none: unavailable); gain and onset in percent.
    void show_alc(std::optional<double> value, double gain, std::optional<double> onset);
    void show_alc_stopped();

    int original_level = 0;
    double original_gain = 0.35;
    QComboBox *audio_out;
    QPushButton *rebind_button;
    QPushButton *rescan_button;
    QLabel *status;
    WindowsVolumeWidget *volume;
    QSlider *tx_gain;
    QLabel *tx_label;
    QProgressBar *alc_meter;
    QLabel *alc_good;
    QLabel *alc_note;
    QWidget *test_row;  // Connect, test button and count label
    QPushButton *connect_button;
    QPushButton *test_tx_button;
    QLabel *test_count_label;
    QLabel *tx_test_note;
    QPushButton *save_button;
    QLabel *listing_note;

private:
    DeviceLister lister_;
};

} // namespace ravelk::settings
