#pragma once
// RA Rovurar: up to 12 RTTY signals decoded at once from an IQ input and
// shown on a band map over the received spectrum. The window draws what its
// session (skimmer_session.h) holds; a double-click on a signal tunes the
// radio so that its mark lands on the receive mark tone.
#include "skimmer/skimmer_session.h"
#include "skimmer/ui/ry_windows.h"

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace ravelk::ry_skimmer {

class SkimmerSetup;

class SkimmerWindow : public ry::RYWindow {
    Q_OBJECT
public:
    // What the window reads of the operating window besides RYHost.
    struct Station {
        std::function<std::optional<std::int64_t>()> current_hz; // dial, none when unknown
        std::function<bool()> transmitting;                     // a transmission is active
        std::function<double()> mark_tone;                      // the receive mark tone, Hz
        std::function<QString()> language;                      // the display language
    };

    static constexpr int TICK_MS = 250;

    SkimmerWindow(ry::RYHost &host, Station station);
    ~SkimmerWindow() override;

    SkimmerSession &session() { return *session_; }
    const std::optional<InputOptions> &options() const { return session_->options; }

    // Runs the setup modally; accepted options reveal the window and start
    // input from a zero-delay timer.
    void configure();
    void start_input();
    void stop_input();
    void manual(double hz);
    void tune_mark(std::int64_t hz);
    void refresh() override;
    void ja_filter_changed(bool on) override;

    // Seam: how the setup is run (tests answer it).
    std::function<int(SkimmerSetup &)> run_setup;

    ry::BandCanvas *canvas = nullptr;
    QPlainTextEdit *output = nullptr;
    QLabel *status = nullptr;
    QPushButton *settings_button = nullptr, *start_button = nullptr, *stop_button = nullptr;
    QCheckBox *ja = nullptr;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void render();

    Station station_;
    SkimmerSession *session_ = nullptr;
    QTimer *tick_ = nullptr;
    int shown_lines_ = 0;
};

} // namespace ravelk::ry_skimmer
