#pragma once
// Asking for the frequency of a QSO that is about to be logged without one.
#include <QDialog>
#include <QString>
#include <cstdint>
#include <optional>

class QDialogButtonBox;
class QLabel;
class QLineEdit;

namespace ravelk {

// Reads a frequency typed in megahertz ("7.045", "7,045", full-width forms
// too) and gives whole hertz. Throws ValueError "v124.invalid" for a text
// longer than 32 characters, of another form, with a fraction of a hertz,
// or outside 0 < Hz < 15 GHz.
std::int64_t parse_mhz(const QString &text);

class QSOFrequencyDialog : public QDialog {
    Q_OBJECT
public:
    explicit QSOFrequencyDialog(const QString &call, QWidget *parent = nullptr);

    // Save or Enter: keeps the dialog open with the error shown when the
    // entry does not read as a frequency.
    void accept() override;

    std::optional<std::int64_t> frequency_hz;
    QLineEdit *frequency = nullptr;
    QLabel *error = nullptr;
    QDialogButtonBox *buttons = nullptr;
};

// Runs the dialog modally: the hertz when accepted, none when cancelled.
std::optional<std::int64_t> request_qso_frequency(const QString &call, QWidget *parent = nullptr);

} // namespace ravelk
