#pragma once
// The External control tab's hold-to-test: the external PTT line asserted
// for at most a few seconds while the button is held, no audio sent.
#include "core/json.h"

#include <QObject>
#include <QString>
#include <memory>

class QTimer;

namespace ravelk {
class CIVController;
class ExternalPTT;
}

namespace ravelk::settings {

class PttHoldTest : public QObject {
    Q_OBJECT
public:
    explicit PttHoldTest(QObject *parent = nullptr);
    ~PttHoldTest() override;

    // The longest hold, in milliseconds.
    void set_hold_ms(int ms);
    QTimer *timer() const { return timer_; }
    bool running() const { return sequencer_ != nullptr; }

    // busy: a test transmission or connection test, antenna tuning, Auto CQ
    // or a transmission of the operating window. radio_port: empty for the
    // manual model, the COM port list's data otherwise. The controllers (of
    // the operating window and of the dialog's test) may lend a held FSK
    // keying port.
    void start(const Json &external, const QString &radio_port, bool busy,
               const std::shared_ptr<CIVController> &main, const std::shared_ptr<CIVController> &test);
    // Releases the line when a hold test runs; otherwise only stops the timer.
    void stop();

signals:
    void status(const QString &text);

private:
    QTimer *timer_;
    std::shared_ptr<ExternalPTT> sequencer_;
};

} // namespace ravelk::settings
