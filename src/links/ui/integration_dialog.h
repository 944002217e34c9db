#pragma once
// The settings dialogs of the HAMLOG and Z-Server (zLog) links, and the
// small owner that builds each link dialog once, keeps it and closes it with
// the integration controller.
#include "core/json.h"

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace ravelk {

namespace udp_adif {
class UdpAdifDialog;
}

namespace integration {

class IntegrationController;

// Not modal; built once, kept, not reloaded when shown again.
class HamlogSettingsDialog : public QDialog {
    Q_OBJECT
public:
    HamlogSettingsDialog(IntegrationController &controller, QWidget *parent);

    // The connection check, as the HAMLOG job.
    void check();
    // Stores the two settings; a failed save keeps the dialog open.
    void save();

    QCheckBox *enabled_box() const { return enabled_; }
    QComboBox *save_choice() const { return save_mode_; }
    QPushButton *check_button() const { return check_button_; }
    QLabel *result_line() const { return result_; }

private:
    IntegrationController &controller_;
    QCheckBox *enabled_ = nullptr;
    QComboBox *save_mode_ = nullptr;
    QPushButton *check_button_ = nullptr;
    QLabel *result_ = nullptr;
};

// Not modal; built once, reloaded at every showing.
class ZLogSettingsDialog : public QDialog {
    Q_OBJECT
public:
    // export_adif: the window's ADIF export; absent, its button is disabled.
    ZLogSettingsDialog(IntegrationController &controller, QWidget *parent, std::function<void()> export_adif = {});

    void reload();
    // The eight values as the widgets hold them.
    Json values() const;
    bool apply();
    void connect_now();
    void save();
    void set_status(const QString &text);

    QCheckBox *enabled_box() const { return enabled_; }
    QLineEdit *host_field() const { return host_; }
    QSpinBox *port_field() const { return port_; }
    QLineEdit *pc_name_field() const { return pc_name_; }
    QLineEdit *operator_field() const { return operator_; }
    QSpinBox *tx_field() const { return tx_; }
    QComboBox *time_basis_choice() const { return time_basis_; }
    QComboBox *decimal_choice() const { return decimal_; }
    QLabel *status_line() const { return status_; }
    QPushButton *connect_button() const { return connect_button_; }
    QPushButton *export_button() const { return export_button_; }

private:
    IntegrationController &controller_;
    QCheckBox *enabled_ = nullptr;
    QLineEdit *host_ = nullptr;
    QSpinBox *port_ = nullptr;
    QLineEdit *pc_name_ = nullptr;
    QLineEdit *operator_ = nullptr;
    QSpinBox *tx_ = nullptr;
    QComboBox *time_basis_ = nullptr;
    QComboBox *decimal_ = nullptr;
    QLabel *status_ = nullptr;
    QPushButton *connect_button_ = nullptr;
    QPushButton *export_button_ = nullptr;
};

// The three link dialogs of one controller: each built at first use with
// the window as parent, kept, and closed when the controller closes.
class IntegrationDialogs : public QObject {
    Q_OBJECT
public:
    IntegrationDialogs(IntegrationController &controller, QWidget *window, std::function<void()> export_adif = {});
    ~IntegrationDialogs() override;

    // HAMLOG: shown, raised, activated (not reloaded).
    void settings();
    // UDP and zLog: reloaded, shown, raised, activated.
    void udp_settings();
    void zlog_settings();
    // Closes the HAMLOG dialog (the window does this before the controller
    // closes).
    void close_hamlog();

    QPointer<HamlogSettingsDialog> dialog;
    QPointer<ZLogSettingsDialog> zlog_dialog;
    QPointer<udp_adif::UdpAdifDialog> udp_dialog;

private:
    class UdpOwner;
    IntegrationController &controller_;
    QWidget *window_;
    std::function<void()> export_adif_;
    std::unique_ptr<UdpOwner> udp_owner_;
};

} // namespace integration
} // namespace ravelk
