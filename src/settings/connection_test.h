#pragma once
// The settings dialog's radio connection for its tests: the operating
// window's connection adopted while it matches the settings on screen, or an
// own test controller connected in a background job under a deadline and
// closed again a while after it succeeded. No widgets: the dialog shows what
// the signals report.
#include "core/json.h"
#include "core/station_settings.h"
#include "rig/radio.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace ravelk::settings {

class ConnectionTest : public QObject {
    Q_OBJECT
public:
    // What the test reads of the operating window and the dialog.
    struct Host {
        std::function<bool()> main_connected;
        std::function<bool()> main_connecting;
        std::function<std::shared_ptr<CIVController>()> main_controller;
        std::function<Json()> stored_radio;  // the store's top-level radio section
        std::function<bool()> tx_testing;
        std::function<bool()> engine_transmitting;
        // Blocks (on a job's thread) until the engine no longer transmits.
        std::function<std::function<void()>()> engine_waiter;
        std::function<bool()> visible;
    };
    using Factory = std::function<std::unique_ptr<CIVController>(const Json &record)>;
    using Connect = std::function<CIVStatus(CIVController &, const Json &record, const Json &advanced,
                                            const std::optional<Json> &fsk,
                                            const std::optional<ExternalControlSettings> &external)>;

    ConnectionTest(Host host, QObject *parent = nullptr);
    ~ConnectionTest() override;

    void set_factory(Factory factory) { factory_ = std::move(factory); }
    void set_connect(Connect connect) { connect_ = std::move(connect); }
    int deadline_ms = 10000;
    int expiry_ms = 60000;
    int retry_ms = 200;

    // ---- state ----
    std::shared_ptr<CIVController> controller;
    bool uses_main = false;
    bool pending = false;
    bool timed_out = false;
    std::optional<Json> verified;
    int generation = 0;
    // Cleared when the controller stops being the test controller; the
    // keying callbacks of a test transmission watch it.
    std::shared_ptr<std::atomic<bool>> current_flag = std::make_shared<std::atomic<bool>>(false);

    // The two test buttons. advanced_mode: the data-mode list's text.
    void start(const Json &record, const QString &advanced_mode, const std::optional<Json> &fsk,
               const Json &external);
    // Adopts the operating connection when it matches `record`; true when
    // it is (now) the test connection.
    bool adopt(const Json &record);
    void release();
    // A test transmission may use the connection for this record.
    bool ready_for(const Json &record) const;

signals:
    void status(const QString &text);
    void warning(const QString &title, const QString &text);
    void information(const QString &title, const QString &text);
    // The "Connection test" button: running shows it disabled and "Checking".
    void running(bool running);
    void test_tx_enabled(bool enabled);
    void radio_connect_enabled(bool enabled);
    void alc_reset();
    void expired();

private:
    void done(std::shared_ptr<CIVController> tested, std::optional<CIVStatus> result, std::exception_ptr error,
              const Json &record);
    void deadline(std::shared_ptr<CIVController> tested);
    void expire(int gen);
    void set_controller(std::shared_ptr<CIVController> c);

    Host host_;
    Factory factory_;
    Connect connect_;
};

} // namespace ravelk::settings
