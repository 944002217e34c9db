#pragma once
// The settings dialog of the UDP ADIF link: the on box, the destination
// address and port, two notes and the link's last status sentence.
#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace ravelk {

class ConfigStore;

namespace udp_adif {

// What the dialog uses of its owner, the object that sends the datagrams:
// the settings store and the last status sentence it shows.
class UdpDialogOwner {
public:
    virtual ~UdpDialogOwner() = default;
    virtual ConfigStore &settings_store() = 0;
    virtual QString udp_status() const = 0;
    virtual void set_udp_status(const QString &text) = 0;
};

// Built once by its owner and kept; not modal.
class UdpAdifDialog : public QDialog {
    Q_OBJECT
public:
    UdpAdifDialog(UdpDialogOwner &owner, QWidget *parent = nullptr);

    // Shows the stored section (the defaults when it does not pass its
    // check) and the status.
    void reload();
    // The owner's status sentence, blue while the stored link is on and grey
    // while it is off.
    void refresh_status();
    // Checks and stores the fields; a refused value or a failed save shows a
    // warning and keeps the dialog open with the stored section unchanged.
    void save();

    QCheckBox *enabled_box() const { return enabled_; }
    QLineEdit *host_field() const { return host_; }
    QSpinBox *port_field() const { return port_; }
    QLabel *status_label() const { return status_; }

private:
    UdpDialogOwner &owner_;
    QCheckBox *enabled_ = nullptr;
    QLineEdit *host_ = nullptr;
    QSpinBox *port_ = nullptr;
    QLabel *status_ = nullptr;
};

} // namespace udp_adif
} // namespace ravelk
