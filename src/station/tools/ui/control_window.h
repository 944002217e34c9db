#pragma once
// The radio control panel window: frequency read-out and entry, band
// buttons, the tuning knob, switches, filter, mode buttons, the antenna
// tuner and the RIT button. A passive view of `ControlPanel`: every click
// records a request there; its tick writes them in the background.
#include "station/tools/control_panel.h"

#include <QDialog>
#include <QWidget>
#include <functional>
#include <vector>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace ravelk {

class ConfigStore;

class JogDial : public QWidget {
    Q_OBJECT
public:
    explicit JogDial(QWidget *parent = nullptr);
    JogDialModel model;
    void turn(int n);

signals:
    void steps(int n);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    std::optional<double> angle_at(const QPointF &position) const;
};

class ControlWindow : public QDialog {
    Q_OBJECT
public:
    // show_rit: the main window's _show_rit.
    ControlWindow(ControlPanel &panel, ConfigStore &store, QWidget *main, std::function<void()> show_rit);
    ~ControlWindow() override;

    ControlPanel &panel;

    void reveal();
    void set_wheel_reverse(bool checked);
    // Brings the widgets in line with the panel.
    void apply();

    QLabel *freq_label = nullptr;
    QLabel *notice = nullptr;
    QLineEdit *entry = nullptr;
    QPushButton *set_button = nullptr;
    std::vector<QPushButton *> band_buttons;
    QPushButton *minus = nullptr;
    QPushButton *plus = nullptr;
    JogDial *dial = nullptr;
    QComboBox *step = nullptr;
    QCheckBox *reverse = nullptr;
    QPushButton *rit_button = nullptr;
    QPushButton *nb = nullptr;
    QPushButton *nr = nullptr;
    QPushButton *notch = nullptr;
    QComboBox *notch_mode = nullptr;
    QGroupBox *filter_box = nullptr;
    std::vector<QPushButton *> filter_buttons;
    QLabel *width_label = nullptr;
    QComboBox *width = nullptr;
    QPushButton *narrow = nullptr;
    std::vector<QPushButton *> mode_buttons;
    QPushButton *tune = nullptr;
    QLabel *note = nullptr;
    // The entry was edited since the last apply.
    bool entry_edited = false;

protected:
    void hideEvent(QHideEvent *event) override;

private:
    void build_bands();
    void build_modes();
    void apply_switch(QPushButton *button, const QString &name);
    void apply_filter();

    ConfigStore &store_;
    QWidget *main_;
    QGridLayout *band_grid_ = nullptr;
    QGridLayout *mode_grid_ = nullptr;
    std::optional<QString> built_bands_;
    QStringList built_modes_;
    bool modes_built_ = false;
    std::vector<std::pair<int, QString>> width_options_;
    bool yaesu_ = false;
};

}  // namespace ravelk
