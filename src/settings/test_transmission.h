#pragma once
// The settings dialog's test transmission: "RY " sent for at most ten
// seconds on the verified connection, the radio's ALC read while it runs and
// the level at which ALC first rose kept as the profile's calibration. No
// widgets: the dialog shows what the callbacks report.
#include "core/json.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace ravelk {
class AudioEngine;
class CIVController;
}

namespace ravelk::settings {

class TestTransmission : public QObject {
    Q_OBJECT
public:
    static constexpr double LIMIT_SECONDS = 10.0;
    static QString test_text();  // "RY " 70 times

    explicit TestTransmission(QObject *parent = nullptr);
    ~TestTransmission() override;

    // Monotonic seconds (tests step their own clock).
    std::function<double()> clock;
    // The ALC read of a tick (runs on a job's thread); the controller's
    // read_alc by default.
    std::function<std::optional<double>(CIVController &)> read_alc;

    // What a start needs.
    struct Start {
        std::shared_ptr<AudioEngine> engine;
        std::shared_ptr<CIVController> controller;
        std::shared_ptr<std::atomic<bool>> still_current;  // the controller is still the test's
        Json record;    // the verified radio record
        bool fsk = false;
        Json fsk_values;
        Json external;
        Json advanced;  // the working advanced section
        Json output_device;
        double gain = 0.35;
    };
    // Empty when the transmission started; else the message (translated).
    QString start(const Start &request);
    void tick();
    void stop();

    // ---- state ----
    bool testing = false;
    bool fsk = false;
    double deadline = 0.0;
    bool alc_busy = false;
    std::optional<double> alc_value;
    std::optional<double> alc_onset;
    QTimer *countdown() const { return countdown_; }

    // ---- what the dialog shows ----
    std::function<double()> gain_percent;            // the TX gain rule × 100
    std::function<QStringList()> current_signature;  // radio record and Audio OUT choice
    std::function<void(const QString &)> on_count;   // the count label
    std::function<void(std::optional<double>)> on_alc;
    std::function<void(const Json &)> on_calibration;
    // ok: a normal end (success or a stop); note: the status line's text.
    std::function<void(bool ok, const QString &note)> on_end;

    // Takes an ALC reading as a tick's read job would (tests, and the job).
    void alc_result(std::optional<double> value);

signals:
    // The end report, emitted from the transmitter's thread.
    void tx_test_finished(bool ok, const QString &message);

private:
    void finished(bool ok, const QString &message);

    struct Link;
    std::shared_ptr<Link> link_;
    QTimer *countdown_;
    std::shared_ptr<AudioEngine> engine_;
    std::shared_ptr<CIVController> controller_;
};

} // namespace ravelk::settings
