/*
 * Runs an update from a ZIP as a chain of steps: start() asks for the file and inspects it in a
 * background job, inspected() asks for confirmation and starts the preparation job, and prepared()
 * saves the settings and launches the updater. The state moves from Idle through Inspecting,
 * Confirming, Preparing and Launching, and a failure or refusal on the way returns it to Idle.
 * Whatever touches the main window goes through the host, which must outlive the flow.
 */
#include "station/menus/update_flow.h"

#include "core/error.h"
#include "core/error_text.h"
#include "core/format.h"
#include "core/i18n.h"
#include "core/ui/background.h"
#include "core/ui/prompts.h"
#include "updater/preparation.h"
#include "updater/release_zip.h"

namespace ravelk {

UpdateFlow::UpdateFlow(UpdateFlowHost &host, QString root, QString version, bool packaged, QObject *parent)
    : QObject(parent), host_(host), root_(std::move(root)), version_(std::move(version)), packaged_(packaged)
{
}

// Stores the state before the signal, so a slot that asks for it sees the new value.
void UpdateFlow::set_state(State state)
{
    state_ = state;
    emit state_changed(state);
}

void UpdateFlow::start()
{
    // A run in progress makes further requests do nothing, so two jobs never overlap.
    if (state_ != State::Idle)
        return;
    QWidget *parent = host_.dialog_parent();
    if (!packaged_) {
        prompts().information(parent, ravelk::tr("ui.8deaa0e20491c530"),
                              ravelk::tr(updater::release_texts().not_installed));
        return;
    }
    if (!host_.explain())
        return;
    const QString zip = host_.choose_zip();
    if (zip.isEmpty())
        return;
    host_.set_update_enabled(false);
    set_state(State::Inspecting);
    // The job gets copies and does not capture `this`, so it reads no members of the flow from the
    // background.
    const QString version = version_;
    const QString root = root_;
    job_ = start_background_job(
        this, QStringLiteral("update inspection"),
        [zip, version, root] {
            const Json release = updater::inspect_zip(zip, version, root);
            return QString::fromStdString(release.value("version", std::string()));
        },
        [this, zip](std::optional<QString> found, std::exception_ptr error) {
            // A failed inspection has no value; the empty string only fills the argument, since
            // inspected() looks at the error first.
            inspected(zip, found.value_or(QString()), error);
        });
}

void UpdateFlow::inspected(const QString &zip, const QString &version, std::exception_ptr error)
{
    QWidget *parent = host_.dialog_parent();
    // The menu entry comes back before the question, yet the Confirming state still blocks a
    // second start.
    host_.set_update_enabled(true);
    if (error) {
        set_state(State::Idle);
        prompts().warning(parent, ravelk::tr("ui.2a63d13fabe9c946"), error_text(error));
        return;
    }
    set_state(State::Confirming);
    const QString question = format(ravelk::tr("ui.a73b69c7e3fd2afb"), version_, version);
    if (!prompts().question(parent, ravelk::tr("ui.8deaa0e20491c530"), question, true)) {
        set_state(State::Idle);
        return;
    }
    host_.hand_over();
    // The window stays disabled from here on; only a failure in prepared() enables it again.
    host_.set_window_enabled(false);
    set_state(State::Preparing);
    const QString root = root_;
    const QString current = version_;
    job_ = start_background_job(
        this, QStringLiteral("update preparation"),
        [zip, root, current] { return updater::prepare_update(zip, root, current); },
        [this](std::optional<QString> stage, std::exception_ptr error) { prepared(stage.value_or(QString()), error); });
}

void UpdateFlow::prepared(const QString &stage, std::exception_ptr error)
{
    QWidget *parent = host_.dialog_parent();
    if (error) {
        host_.set_window_enabled(true);
        set_state(State::Idle);
        prompts().warning(parent, ravelk::tr("ui.d84bbf46e8b13c85"), error_text(error));
        return;
    }
    stage_ = stage;
    set_state(State::Launching);
    try {
        // Saving comes first, so an error there ends the run before the updater has been started.
        host_.save_settings();
        host_.launch(stage, root_);
    } catch (...) {
        host_.set_window_enabled(true);
        set_state(State::Idle);
        prompts().warning(parent, ravelk::tr("ui.4b371b052cdb47bf"), error_text(std::current_exception()));
        return;
    }
    // The state stays at Launching, so start() remains blocked until the window has closed.
    host_.close_window();
}

} // namespace ravelk
