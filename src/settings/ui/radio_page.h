#pragma once
// The Radio tab: model, COM port, CI-V address, PTT method, speed, the
// automatic mode and USB input boxes, the connection test and Connect
// buttons and the transmit-method group.
#include "core/json.h"
#include "core/station_settings.h"
#include "settings/radio_rules.h"

#include <QWidget>
#include <functional>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QGroupBox;
class QLabel;
class QPushButton;

namespace ravelk::settings {

class RadioPage : public QWidget {
    Q_OBJECT
public:
    explicit RadioPage(QWidget *parent = nullptr);

    // Fills every list from the working radio section; fsk: the profile
    // transmits FSK.
    void load(const Json &working_radio, bool fsk);
    // The model change (initial: once at build, with the stored values).
    void rig_changed(bool initial = false);
    void refresh_caption();
    QString model() const;
    RadioForm form() const;
    // The port the radio uses: empty for the manual model.
    QString radio_port() const;

    // The Advanced tab's data-mode text, or empty before that tab exists.
    std::function<QString()> data_mode_text;
    RadioSettings working_radio;
    QString working_data_mode;  // advanced.data_mode
    QString working_fsk_mode;   // fsk.mode
    bool fsk = false;

    QComboBox *rig;
    QComboBox *com;
    QLabel *port_note;
    QGroupBox *specific;
    QLabel *address_label;
    QComboBox *civ_addr;
    QLabel *address_note;
    QComboBox *ptt;
    QLabel *baud_label;
    QComboBox *baud;
    QLabel *stopbits_label;
    QComboBox *stopbits;
    QCheckBox *auto_mode;
    QCheckBox *auto_usb_input;
    QLabel *usb_input_note;
    QLabel *cat_note;
    QPushButton *test_button;
    QLabel *test_note;
    QPushButton *connect_button;
    QGroupBox *method_box;
    QLabel *fsk_model_notice;
    QPushButton *fsk_switch;

signals:
    // Any change of the radio controls.
    void controls_changed();
    void model_changed();

private:
    QFormLayout *form_;
};

// Selects the first item whose data equals the value, else the first whose
// data equals its text form; leaves the selection alone otherwise.
void select_data(QComboBox *combo, const QVariant &value);

} // namespace ravelk::settings
