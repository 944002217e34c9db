#pragma once
// The "FSK keying output" tab that takes the Audio OUT tab's place while a
// profile transmits FSK: keying port, line and polarity, the test row and
// the radio-side settings help.
#include "core/json.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QVBoxLayout;

namespace ravelk::settings {

class FskPage : public QWidget {
    Q_OBJECT
public:
    explicit FskPage(QWidget *parent = nullptr);
    // usb_keying: the model keys over the radio's own USB port.
    void load(const Json &fsk, bool usb_keying);
    // Places the Audio OUT page's test row and status line on this tab.
    void adopt_test_row(QWidget *row, QLabel *note);
    // The FSK values record over the working section; mode: the Advanced
    // tab's mode text.
    Json values(const Json &working_fsk, const QString &mode) const;
    void set_help(const QString &html);

    QComboBox *port;
    QComboBox *line;
    QCheckBox *invert;
    QLabel *help;

signals:
    void help_inputs_changed();

private:
    QVBoxLayout *test_area_;
};

} // namespace ravelk::settings
