#pragma once
// The Hamlib back end for the supported Yaesu and Kenwood radios. The Hamlib
// library is loaded at connect time; a loaded library is never unloaded, so
// no call can run into freed code.
#include "rig/radio.h"

#include <hamlib/rig.h>

#include <QString>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ravelk {

struct HamlibModel {
    QString key;
    int number;
    QString label;
};
// The supported models, in the order of the settings dialog's list.
const std::vector<HamlibModel> &hamlib_models();
const HamlibModel *hamlib_model(const QString &key);
bool is_hamlib_model(const QString &key);

namespace hamlib {
inline constexpr unsigned VFO = 536870912u;
inline constexpr int FSK_VERIFY_ATTEMPTS = 5;
inline constexpr double FSK_VERIFY_INTERVAL = 0.25;
inline constexpr double FSK_VERIFY_TIMEOUT = 2.0;
inline constexpr std::int64_t MIN_HZ = 30000;
inline constexpr std::int64_t MAX_HZ = 500000000;
}  // namespace hamlib

// The Hamlib functions the controller calls; the optional ones are null
// when the library lacks them.
struct HamlibLibrary {
    void *handle = nullptr;
    QString path;
    decltype(&::rig_set_debug) rig_set_debug = nullptr;
    decltype(&::rig_init) rig_init = nullptr;
    decltype(&::rig_cleanup) rig_cleanup = nullptr;
    decltype(&::rig_open) rig_open = nullptr;
    decltype(&::rig_close) rig_close = nullptr;
    decltype(&::rig_token_lookup) rig_token_lookup = nullptr;
    decltype(&::rig_set_conf) rig_set_conf = nullptr;
    decltype(&::rig_get_freq) rig_get_freq = nullptr;
    decltype(&::rig_set_freq) rig_set_freq = nullptr;
    decltype(&::rig_get_ptt) rig_get_ptt = nullptr;
    decltype(&::rig_set_ptt) rig_set_ptt = nullptr;
    decltype(&::rig_parse_mode) rig_parse_mode = nullptr;
    decltype(&::rig_get_mode) rig_get_mode = nullptr;
    decltype(&::rig_set_mode) rig_set_mode = nullptr;
    decltype(&::rig_get_rit) rig_get_rit = nullptr;
    decltype(&::rig_set_rit) rig_set_rit = nullptr;
    decltype(&::rig_has_set_func) rig_has_set_func = nullptr;
    decltype(&::rig_parse_level) rig_parse_level = nullptr;
    decltype(&::rig_get_level) rig_get_level = nullptr;
    decltype(&::rig_set_level) rig_set_level = nullptr;
    decltype(&::rig_parse_func) rig_parse_func = nullptr;
    decltype(&::rig_get_func) rig_get_func = nullptr;
    decltype(&::rig_set_func) rig_set_func = nullptr;
    decltype(&::rig_get_cache_timeout_ms) rig_get_cache_timeout_ms = nullptr;
    decltype(&::rig_set_cache_timeout_ms) rig_set_cache_timeout_ms = nullptr;
};

// lib/hamlib/libhamlib.so.4 (libhamlib-4.dll on Windows) under the
// installation folder.
QString library_path();
// Loads the first candidate that works; throws Error with the catalogue
// text when none does.
std::shared_ptr<HamlibLibrary> load_library();
// Tests replace the candidate list; empty restores the default.
void set_library_candidates(std::vector<QString> candidates);

class HamlibController : public CIVController {
public:
    explicit HamlibController(const QString &model);
    ~HamlibController() override;

    std::atomic<RIG *> handle {nullptr};
    std::shared_ptr<HamlibLibrary> lib;

    // Tests: a Hamlib model number and configuration list used instead of
    // the model's own row (the dummy rig, NET rigctl).
    void override_model_row(int number, std::vector<std::pair<std::string, std::string>> conf);

    std::optional<RitRecord> read_rit() override;
    bool set_rit(std::optional<std::int64_t> offset, std::optional<bool> on) override;
    CIVStatus connect(const QString &port = QStringLiteral("AUTO"), const QString &baud = QStringLiteral("AUTO"),
                      double timeout = 8.0) override;
    void disconnect() override;
    std::optional<std::int64_t> read_frequency() override;
    std::optional<FilterRecord> read_filter() override;
    bool set_filter(int value, const std::optional<FilterRecord> &expected) override;
    std::optional<bool> read_feature(const QString &name) override;
    std::optional<int> read_tuner() override;
    void stop_tuner() override;
    bool start_tuner() override;
    std::optional<double> read_alc() override;
    std::optional<double> read_swr() override;
    std::optional<double> read_power() override;
    std::optional<bool> read_transmitting() override;
    bool set_frequency(std::int64_t hz) override;
    bool set_feature(const QString &name, bool on) override;
    bool set_ptt(bool on) override;
    bool set_rts(bool on) override;
    bool set_dtr(bool on) override;
    void emergency_release() override;
    Result set_fsk_mode(const QString &mode = QStringLiteral("RTTY"),
                        const CancelEvent *cancel_event = nullptr) override;
    bool set_data_mode(const QString &mode = ToneSettings::DEFAULT_DATA_MODE) override;
    bool set_usb_mod_input() override;
    bool set_linked_mode(const QString &mode) override;
    QStringList operating_modes() const override;
    std::optional<QString> read_operating_mode() override;
    bool set_operating_mode(const QString &mode) override;
    bool set_narrow(bool on, const std::optional<FilterRecord> &record);
    bool _control_ready() override;

    std::optional<double> _read_meter_level(const char *name);
    std::optional<bool> read_func_state(std::uint64_t mask);

private:
    CIVStatus connect_locked(const QString &port, const QString &baud);
    void disconnect_locked();
    // Opens the radio and reads its frequency on a thread of its own, so
    // that a cancel request ends the wait at once: Hamlib's own time-outs
    // cannot be cut short. The frequency, or nothing when the cancel came
    // first; throws when the radio cannot be opened or read.
    std::optional<std::int64_t> open_cancellable(RIG *rig);
    // Waits for an opening that a cancel left running; it closes and frees
    // its handle itself, within Hamlib's time-outs.
    void join_opener();
    Result fsk_mode_locked(const QString &mode, const CancelEvent *cancel_event);
    bool data_mode_locked(const QString &mode);
    bool operating_mode_locked(const QString &mode);
    std::optional<QString> mode_token(const QString &label) const;
    std::optional<int> level_int(const char *name);
    // Single library calls on the current handle; callers check readiness.
    std::optional<value_t> read_level(const char *name);
    std::optional<std::pair<rmode_t, pbwidth_t>> read_mode();
    bool is_mode(rmode_t mode, const char *name);
    // Writes the named mode with the passband unchanged: its mask, or 0
    // when the name is unknown or the write failed.
    rmode_t write_mode(const char *name);

    int model_number_ = 0;
    std::optional<std::vector<std::pair<std::string, std::string>>> conf_override_;
    std::thread opener_;
};

}  // namespace ravelk
