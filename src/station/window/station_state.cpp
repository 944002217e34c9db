/*
 * Holds the setters of the state the window and its controllers share. Each one compares first and
 * emits changed() only when the stored value really differs, so a listener that sets the same
 * value again starts no endless round of signals. The connection generation is the exception:
 * every call counts up and is announced.
 */
#include "station/window/station_state.h"

namespace ravelk {

StationState::StationState(QObject *parent) : QObject(parent) {}

void StationState::set(bool &field, bool on)
{
    if (field == on)
        return;
    field = on;
    emit changed();
}

void StationState::set_closing(bool on) { set(closing_, on); }
void StationState::set_connecting(bool on) { set(connecting_, on); }
void StationState::set_antenna_tuning(bool on) { set(antenna_tuning_, on); }
void StationState::set_auto_cq_active(bool on) { set(auto_cq_active_, on); }

void StationState::set_active_tx_id(std::optional<int> token)
{
    if (active_tx_id_ == token)
        return;
    active_tx_id_ = token;
    emit changed();
}

int StationState::next_connection_generation()
{
    ++connection_generation_;
    emit changed();
    return connection_generation_;
}

// -- the radio connection's state --

void StationState::set_radio(std::shared_ptr<CIVController> controller)
{
    // Compares the pointers, not what they point to: a change inside the same controller emits
    // nothing here.
    if (radio_ == controller)
        return;
    radio_ = std::move(controller);
    emit changed();
}

void StationState::set_current_freq_hz(std::optional<std::int64_t> hz)
{
    if (current_freq_hz_ == hz)
        return;
    current_freq_hz_ = hz;
    emit changed();
}

void StationState::set_last_known_freq_hz(std::optional<std::int64_t> hz)
{
    if (last_known_freq_hz_ == hz)
        return;
    last_known_freq_hz_ = hz;
    emit changed();
}

void StationState::set_polling(bool on) { set(polling_, on); }

}  // namespace ravelk
