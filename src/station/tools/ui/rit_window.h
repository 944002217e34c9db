#pragma once
// The RIT window: the radio's RIT offset and switch, moved with a slider,
// a number field, "0 Hz" and STEP buttons. It holds no radio state: it
// shows what the RIT service read and asks the service for every change.
#include <QDialog>
#include <QSlider>
#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace ravelk {

class CIVController;
class ConfigStore;
class RITService;

// A slider whose wheel moves exactly one single step per notch, whatever
// the desktop's scroll setting.
class RITSlider : public QSlider {
    Q_OBJECT
public:
    explicit RITSlider(QWidget *parent = nullptr);
    int wheel_delta() const { return wheel_delta_; }

protected:
    void wheelEvent(QWheelEvent *event) override;

private:
    int wheel_delta_ = 0;
};

class RITWindow : public QDialog {
    Q_OBJECT
public:
    // main: the operating window (font, style, icon, placement).
    RITWindow(RITService &service, ConfigStore &store, std::function<std::shared_ptr<CIVController>()> controller,
              QWidget *main);

    void save_step();
    void apply_step();
    void nudge(int direction);
    void reveal();
    void refresh();
    // The operator holds the slider down.
    bool slider_held() const;

    QLabel *value = nullptr;
    QCheckBox *on = nullptr;
    RITSlider *slider = nullptr;
    QPushButton *minus = nullptr;
    QPushButton *plus = nullptr;
    QSpinBox *amount = nullptr;
    QPushButton *zero = nullptr;
    QComboBox *step = nullptr;
    QLabel *note = nullptr;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    int step_value() const;

    RITService &service_;
    ConfigStore &store_;
    std::function<std::shared_ptr<CIVController>()> controller_;
    QWidget *main_;
};

}  // namespace ravelk
