#pragma once
// The printer's settings dialog: port, speed, short-text filter, line
// width, line delay, ACK mode, queue bound and time stamps. Not modal; the
// save goes through the opener's callback, which answers with a reason to
// show when it refuses, and the dialog itself writes nothing.
#include "links/printer_settings.h"

#include <QDialog>
#include <QString>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QSpinBox;

namespace ravelk::printer {

class PrinterDialog : public QDialog {
    Q_OBJECT
public:
    // (device name, label) of each serial port offered.
    using PortChoices = std::vector<std::pair<QString, QString>>;

    // The printer settings as they are stored now: read when the dialog
    // opens, and again at each save for the print target, which the menu
    // may change while the dialog is open.
    using StoredSettings = std::function<PrinterSettings()>;

    // apply_settings: takes the new printer settings, returns empty text
    // when they were saved, else the reason. choices: the ports to offer;
    // absent means the system's serial ports.
    PrinterDialog(StoredSettings stored, std::function<QString(const PrinterSettings &)> apply_settings,
                  QWidget *parent, std::optional<PortChoices> choices = std::nullopt);

    // Hands the values to the callback; closes as accepted when it agrees,
    // else shows its reason and stays open.
    void save();
    // The printer settings the Save button would hand over.
    PrinterSettings values() const;

    QComboBox *port_choice() const { return port_; }
    QComboBox *baud_choice() const { return baud_; }
    QCheckBox *ignore_short_box() const { return ignore_short_; }
    QSpinBox *min_chars_box() const { return min_chars_; }
    QSpinBox *columns_box() const { return columns_; }
    QDoubleSpinBox *line_delay_box() const { return line_delay_; }
    QCheckBox *ack_box() const { return ack_; }
    QDoubleSpinBox *ack_timeout_box() const { return ack_timeout_; }
    QSpinBox *max_jobs_box() const { return max_jobs_; }
    QCheckBox *timestamps_box() const { return timestamps_; }
    QLabel *error_line() const { return error_; }

private:
    StoredSettings stored_;
    std::function<QString(const PrinterSettings &)> apply_;
    QComboBox *port_;
    QComboBox *baud_;
    QCheckBox *ignore_short_;
    QSpinBox *min_chars_;
    QSpinBox *columns_;
    QDoubleSpinBox *line_delay_;
    QCheckBox *ack_;
    QDoubleSpinBox *ack_timeout_;
    QSpinBox *max_jobs_;
    QCheckBox *timestamps_;
    QLabel *error_;
};

} // namespace ravelk::printer
