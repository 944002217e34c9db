#pragma once
// The Windows volume row placed under a device choice of the settings
// dialog: title, slider, gauge, mute box, note and reason line.
#include "modem/windows_volume.h"

#include <QWidget>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QSlider;
class QTimer;

namespace ravelk {

class WindowsVolumeWidget : public QWidget {
    Q_OBJECT
public:
    // combo: the device choice whose item data are device selections (as
    // JSON text); kind: "input" or "output".
    WindowsVolumeWidget(QComboBox *combo, const QString &kind, QWidget *parent = nullptr,
                        VolumeOpener opener = open_windows_volume);
    ~WindowsVolumeWidget() override;

    // Forgets the adapter and reads again.
    void reset();
    void refresh();

    bool has_adapter() const { return adapter_ != nullptr; }
    QLabel *title() const { return title_; }
    QSlider *slider() const { return slider_; }
    QProgressBar *bar() const { return bar_; }
    QCheckBox *mute_box() const { return mute_; }
    QLabel *note() const { return note_; }
    QLabel *reason_line() const { return reason_; }
    QTimer *timer() const { return timer_; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void show_unavailable(const VolumeUnavailable &error);
    void show_state(const VolumeState &state);
    void slider_moved(int value);
    void mute_toggled(bool muted);
    QString title_word() const;
    Json current_selection() const;

    QComboBox *combo_;
    QString kind_;
    VolumeOpener opener_;
    std::unique_ptr<VolumeControl> adapter_;
    QLabel *title_;
    QSlider *slider_;
    QProgressBar *bar_;
    QCheckBox *mute_;
    QLabel *note_;
    QLabel *reason_;
    QTimer *timer_;
};

// The item data a device choice holds for a selection, and back.
QVariant selection_item_data(const Json &selection);
Json selection_from_item_data(const QVariant &data);

} // namespace ravelk
