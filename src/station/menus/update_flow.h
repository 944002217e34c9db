#pragma once
// The main window's side of an update from a release ZIP: explain, choose
// the file, inspect it in the background, confirm, hand the window over,
// prepare the stage in the background, save, start the helper and close.
// The window's parts it needs come through a narrow host.
#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

namespace ravelk {

class BackgroundJob;

class UpdateFlowHost {
public:
    virtual ~UpdateFlowHost() = default;
    // The parent of the flow's message boxes.
    virtual QWidget *dialog_parent() = 0;
    // The explanation dialog; true when "Select update ZIP..." was chosen.
    virtual bool explain() = 0;
    // The chosen ZIP, or an empty text when none was chosen.
    virtual QString choose_zip() = 0;
    virtual void set_update_enabled(bool enabled) = 0;
    virtual void set_window_enabled(bool enabled) = 0;
    // Disconnects the radio and closes the direct-transmit window, the
    // shortcut guide and the settings dialog.
    virtual void hand_over() = 0;
    // Saves the settings; throws on failure.
    virtual void save_settings() = 0;
    // Starts the update helper; throws when it cannot.
    virtual void launch(const QString &stage, const QString &root) = 0;
    // Closes the main window (its ordinary shut-down).
    virtual void close_window() = 0;
};

class UpdateFlow : public QObject {
    Q_OBJECT
public:
    enum class State { Idle, Inspecting, Confirming, Preparing, Launching };

    // root: the installation folder; version: the running version;
    // packaged: the program runs as an installed release.
    UpdateFlow(UpdateFlowHost &host, QString root, QString version, bool packaged, QObject *parent = nullptr);

    // The menu entry: runs the flow up to the first background step.
    void start();
    State state() const { return state_; }
    // The background job of the current step (none when idle).
    BackgroundJob *job() const { return job_; }
    // The prepared stage of the last run (empty until one was prepared).
    const QString &stage() const { return stage_; }

signals:
    // Each change of state (tests and the window follow it).
    void state_changed(ravelk::UpdateFlow::State state);

private:
    void set_state(State state);
    void inspected(const QString &zip, const QString &version, std::exception_ptr error);
    void prepared(const QString &stage, std::exception_ptr error);

    UpdateFlowHost &host_;
    QString root_;
    QString version_;
    bool packaged_;
    State state_ = State::Idle;
    QPointer<BackgroundJob> job_;
    QString stage_;
};

} // namespace ravelk
