/*
 * Runs a short PTT test through one ExternalPTT object, whose presence is what marks the test as
 * running. start refuses unsuitable conditions, asserts the line and arms a single-shot timer;
 * release of the button and timer expiry both end in stop. Results and refusals are reported
 * through the status signal as translated text.
 */
#include "settings/ptt_hold_test.h"

#include "core/format.h"
#include "core/i18n.h"
#include "platform/serial_port.h"
#include "rig/external_ptt.h"
#include "rig/fsk.h"
#include "rig/radio.h"

#include <QTimer>

namespace ravelk::settings {

namespace {

QString ext_error_text(const QString &error)
{
    return ravelk::tr("v117.ext_error").replace(QStringLiteral("{error}"), ravelk::tr(error));
}

} // namespace

PttHoldTest::PttHoldTest(QObject *parent) : QObject(parent), timer_(new QTimer(this))
{
    // The three-second limit releases the line even if no button release arrives.
    timer_->setSingleShot(true);
    timer_->setInterval(3000);
    connect(timer_, &QTimer::timeout, this, [this] { stop(); });
}

PttHoldTest::~PttHoldTest()
{
    // The line is released here without calling stop, which would emit status from an object being
    // destroyed. Exceptions are swallowed because one leaving a destructor would end the program.
    timer_->stop();
    if (sequencer_) {
        try {
            sequencer_->after_ptt();
        } catch (...) {
        }
    }
}

void PttHoldTest::set_hold_ms(int ms)
{
    timer_->setInterval(ms);
}

void PttHoldTest::start(const Json &section, const QString &radio_port, bool busy,
                        const std::shared_ptr<CIVController> &main, const std::shared_ptr<CIVController> &test)
{
    // An earlier test is ended before the checks, so even a refused start leaves no line held by
    // this object.
    stop();
    if (busy) {
        emit status(ravelk::tr("v117.ext_busy"));
        return;
    }
    const ExternalControlSettings external = ExternalControlSettings::from_json(section);
    if (!external.enabled || !external.ptt_role()) {
        emit status(ravelk::tr("v117.ext_role"));
        return;
    }
    const QString &port = external.com_port;
    if (main) {
        const CIVStatus s = main->status();
        // A port already used by the operating window's connection is refused; port names are
        // compared without regard to case.
        if (s.connected && !s.port.isEmpty() && s.port.toUpper() == port.toUpper()) {
            emit status(ravelk::tr("ui.ccab6781bcc1fc2a"));
            return;
        }
    }
    try {
        auto sequencer = std::make_shared<ExternalPTT>(external, radio_port);
        // The operating window's controller is asked first, and the first port lent ends the
        // search.
        for (const auto &c : {main, test}) {
            if (!c)
                continue;
            if (auto lent = fsk::borrow_for_ptt_test(*c, external)) {
                sequencer->borrowed_serial = lent;
                break;
            }
        }
        // Stored before the line is asserted, so that if before_ptt throws, stop() can still call
        // after_ptt on it.
        sequencer_ = sequencer;
        sequencer->before_ptt();
        emit status(ravelk::tr("v117.ext_on"));
        timer_->start();
    } catch (const std::exception &e) {
        // stop() emits its own status, so the error is sent afterwards to remain the last message.
        stop();
        emit status(ext_error_text(QString::fromUtf8(e.what())));
    }
}

void PttHoldTest::stop()
{
    timer_->stop();
    if (!sequencer_)
        return;
    // The member is emptied before the release and the signal, so running() is already false for a
    // receiver of status, and a nested stop() does not release twice.
    std::shared_ptr<ExternalPTT> sequencer = std::move(sequencer_);
    sequencer_.reset();
    try {
        sequencer->after_ptt();
        emit status(ravelk::tr("v117.ext_help"));
    } catch (const std::exception &e) {
        emit status(ext_error_text(QString::fromUtf8(e.what())));
    }
}

} // namespace ravelk::settings
