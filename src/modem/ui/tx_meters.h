#pragma once
// Transmit meters of the status area: the ALC gauge (or FSK badge) and the
// SWR/PWR text rows.
#include <QString>
#include <QWidget>
#include <optional>

class QLabel;

namespace ravelk {

// Colour of the SWR row, or none for the default colour.
std::optional<QString> swr_color(std::optional<double> value);

class ALCGauge : public QWidget {
    Q_OBJECT
public:
    static constexpr double THRESHOLD = 0.35;

    explicit ALCGauge(QWidget *parent = nullptr);
    QSize sizeHint() const override;

    void set_reading(double value, double gain, std::optional<double> onset, bool transmitting = false);
    void set_unavailable();
    void set_fsk(bool confirmed);

    double position() const { return position_; }
    QString colour() const { return colour_; }
    std::optional<bool> fsk() const { return fsk_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void show_state(double position, const QString &colour, std::optional<bool> fsk, const QString &tip);

    double position_ = 0.0;
    QString colour_ = QStringLiteral("#70cde5");
    std::optional<bool> fsk_;
};

class RadioMeterText : public QWidget {
    Q_OBJECT
public:
    explicit RadioMeterText(QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const { return text_; }
    void set_swr_value(std::optional<double> value);

    QLabel *swr_row() const { return swr_; }
    QLabel *pwr_row() const { return pwr_; }

private:
    QString text_;
    QLabel *swr_;
    QLabel *pwr_;
};

} // namespace ravelk
