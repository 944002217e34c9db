/*
 * Moves stopping and reopening the sound input onto a background job and keeps those jobs in
 * single file with two flags: one for a running job, one for a request that no job has taken yet.
 * A request made during a job only sets the second flag. When the job ends, its completion handler
 * sees the flag, drops the result and starts over, so hooks_.failed hears only about a job that no
 * newer request has overtaken.
 */
#include "station/receive/audio_input.h"

#include "core/error_text.h"
#include "core/i18n.h"
#include "core/ui/background.h"
#include "modem/audio_engine.h"

#include <exception>
#include <optional>

namespace ravelk {

namespace {

bool is_unset(const Json &selection)
{
    return selection.is_string() && selection.get<std::string>() == "UNSET";
}

} // namespace

AudioInputRestarter::AudioInputRestarter(QObject *parent, Open open, Hooks hooks)
    : parent_(parent), open_(std::move(open)), hooks_(std::move(hooks))
{
}

AudioInputRestarter::Open AudioInputRestarter::engine_open(std::shared_ptr<AudioEngine> engine)
{
    return [engine](const Json &selection) -> Result {
        engine->stop_input();
        if (is_unset(selection))
            return {false, tr("ui.1e76a5897ff2b86a")};
        return engine->start_input(selection);
    };
}

void AudioInputRestarter::restart()
{
    if (hooks_.reset_level)
        hooks_.reset_level();
    requested_ = true;
    if (busy_)
        return; // the running job starts one more restart when it ends
    start_job();
}

void AudioInputRestarter::start_job()
{
    busy_ = true;
    requested_ = false;
    // Read before the job starts and copied into it, so the job's thread never calls a hook.
    const Json selection = hooks_.selection ? hooks_.selection() : Json(unset().toStdString());
    const bool unset_selection = is_unset(selection);
    Open open = open_;
    job_ = start_background_job(
        parent_.data(), QStringLiteral("restart_audio_input"), [open, selection] { return open(selection); },
        [this, unset_selection](std::optional<Result> result, std::exception_ptr error) {
            busy_ = false;
            if (requested_) {
                restart();
                return;
            }
            bool ok = false;
            QString message;
            if (result) {
                ok = result->ok;
                message = result->message;
            } else if (error) {
                message = error_text(error, QStringLiteral("ui.1e76a5897ff2b86a"));
            }
            // Closing on purpose also ends here with ok false; the second argument then suppresses
            // the message.
            if (!ok && hooks_.failed)
                hooks_.failed(message, !unset_selection);
        });
}

} // namespace ravelk
