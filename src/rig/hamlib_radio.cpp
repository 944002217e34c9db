/*
 * Drives one radio through the Hamlib C library, which is loaded at run time and called through a
 * table of function pointers. A connect creates a handle, applies the settings and opens it on a
 * second thread, so that a cancel need not wait for a silent radio. Control calls take the
 * controller's lock, which must allow re-entry because they call one another while holding it.
 * Changes of frequency, mode, filter and RIT are confirmed by reading them back with the library's
 * cache switched off. The keyed flag, set before the radio is keyed, lets a disconnect or an
 * emergency release unkey it.
 */
#include "rig/hamlib_radio.h"

#include "core/diagnostics.h"
#include "core/error.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "platform/serial_port.h"
#include "rig/external_ptt.h"
#include "rig/fsk.h"
#include "rig/radio_meters.h"
#include "rig/rit.h"
#include "rig/trace.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <dlfcn.h>
#include <mutex>
#include <set>

namespace ravelk {
namespace {

QString op_name(const char *op)
{
    return QStringLiteral("ravelk.hamlib_radio.HamlibController.") + QLatin1String(op);
}

double now() { return platform::monotonic_seconds(); }

// Bounds of Hamlib's own waiting per command during a connect and after.
constexpr int CONNECT_TIMEOUT_MS = 500;
constexpr int CONNECT_RETRIES = 1;

// Fills the fields one after another in the growing text, so a value that itself contains "{mode}"
// is filled again by a later field of that name. With attempts = 3, "{attempts}" becomes "3".
QString fill(QString text, const std::vector<std::pair<QString, QString>> &fields)
{
    for (const auto &[k, v] : fields)
        text.replace(QStringLiteral("{") + k + QStringLiteral("}"), v);
    return text;
}

// Kept inside a function so that the mutex exists from the first call on, even when that call
// comes from another file's start-up code.
std::mutex &candidates_lock()
{
    static std::mutex m;
    return m;
}

std::vector<QString> &candidate_override()
{
    static std::vector<QString> c;
    return c;
}

bool in(const QString &model, std::initializer_list<const char *> models)
{
    return std::any_of(models.begin(), models.end(), [&](const char *m) { return model == QLatin1String(m); });
}

// For these models read_feature gives nothing, and set_feature refuses as a result.
bool no_features(const QString &model)
{
    return in(model, {"FT-817 / FT-817ND", "FT-818ND", "FT-857 / FT-857D"});
}

// A frequency read from the library as whole hertz, or nothing when it is
// not a number or lies outside the limits.
std::optional<std::int64_t> plausible_hz(freq_t f)
{
    // Tested before the conversion below, because turning NaN or infinity into an integer is
    // undefined in C++.
    if (!std::isfinite(f))
        return std::nullopt;
    // For example 14074000.5 gives 14074000 and 14074001.5 gives 14074002. The limits are tested
    // after the rounding, so they apply to the value that is returned.
    const auto hz = static_cast<std::int64_t>(std::nearbyint(f));  // halves to even
    if (hz < hamlib::MIN_HZ || hz > hamlib::MAX_HZ)
        return std::nullopt;
    return hz;
}

// How often a connect looks at the cancel event while the radio is opened.
constexpr auto CANCEL_POLL = std::chrono::milliseconds(20);

// The opening of one handle, shared by the connect and the thread that
// runs it.
struct Opening {
    // Guards the fields below. Because done and abandoned are both decided under it, exactly one
    // side ends up owning the handle: the controller if done came first, the opening thread if
    // abandoned did.
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    bool abandoned = false;  // the connect was cancelled: the thread frees the handle
    // -1 stands for a call that has not been made; freq_code also stays -1 when the open failed
    // and the read was skipped.
    int open_code = -1;
    int freq_code = -1;
    freq_t freq = 0;
};

// Within its cache time the library answers a read with the value last
// written or seen, even when the radio refused the write or has gone since;
// reads the program relies on must ask the radio. PTT reads keep the cache:
// right after keying, the library's own answer is more recent than the
// radio's status report (some back ends keep their own status for a while).
class FreshReads {
public:
    // The caller must hold the controller's lock, since the cache time belongs to the shared
    // handle. Objects may be nested: with a cache time of 500 ms the outer one saves 500 and sets
    // 0, the inner one saves 0 and puts 0 back, and the outer one then restores 500. In a library
    // without the two optional functions this does nothing, and reads may still come from the
    // cache.
    explicit FreshReads(HamlibController &c) : c_(c), lib_(c.lib), rig_(c.handle)
    {
        if (!lib_ || !rig_ || !lib_->rig_get_cache_timeout_ms || !lib_->rig_set_cache_timeout_ms)
            return;
        saved_ = lib_->rig_get_cache_timeout_ms(rig_, HAMLIB_CACHE_ALL);
        active_ = lib_->rig_set_cache_timeout_ms(rig_, HAMLIB_CACHE_ALL, 0) == RIG_OK;
    }
    ~FreshReads()
    {
        // Restores the time only while the controller still holds the same handle. After a
        // disconnect rig_ has been freed and must not be passed to the library.
        if (active_ && c_.handle.load() == rig_)
            lib_->rig_set_cache_timeout_ms(rig_, HAMLIB_CACHE_ALL, saved_);
    }
    FreshReads(const FreshReads &) = delete;
    FreshReads &operator=(const FreshReads &) = delete;

private:
    HamlibController &c_;
    std::shared_ptr<HamlibLibrary> lib_;
    RIG *rig_;
    int saved_ = 0;
    bool active_ = false;
};

}  // namespace

const std::vector<HamlibModel> &hamlib_models()
{
    // The number is what rig_init receives. The first field is the model key and must match,
    // character for character, the names compared elsewhere, such as those in the fsk_models sets.
    // The table is built once and never changed, so hamlib_model can hand out pointers into it.
    static const std::vector<HamlibModel> models = {
        {"FT-817 / FT-817ND", 1020, "Yaesu FT-817 / FT-817ND"},
        {"FT-818ND", 1041, "Yaesu FT-818ND"},
        {"FT-857 / FT-857D", 1022, "Yaesu FT-857 / FT-857D"},
        {"FT-950", 1028, "Yaesu FT-950"},
        {"FT-450", 1027, "Yaesu FT-450"},
        {"FT-891", 1036, "Yaesu FT-891"},
        {"FT-991 / FT-991A", 1035, "Yaesu FT-991 / FT-991A"},
        {"FTX-1", 1051, "Yaesu FTX-1 Field / Optima"},
        {"FT-710", 1049, "Yaesu FT-710"},
        {"FTDX10", 1042, "Yaesu FTDX10"},
        {"FTDX101D", 1040, "Yaesu FTDX101D"},
        {"FTDX101MP", 1044, "Yaesu FTDX101MP"},
        {"FTDX3000", 1037, "Yaesu FTDX3000"},
        {"TS-590SG", 2037, "Kenwood TS-590SG"},
        {"TS-890S", 2041, "Kenwood TS-890S"},
        {"TS-990S", 2039, "Kenwood TS-990S"},
    };
    return models;
}

const HamlibModel *hamlib_model(const QString &key)
{
    for (const auto &m : hamlib_models())
        if (m.key == key)
            return &m;
    return nullptr;
}

bool is_hamlib_model(const QString &key) { return hamlib_model(key) != nullptr; }

QString library_path()
{
#if defined(_WIN32)
    const QString file = QStringLiteral("libhamlib-4.dll");
#elif defined(__APPLE__)
    const QString file = QStringLiteral("libhamlib-4.dylib");
#else
    // The name under which a Linux release ships the library.
    const QString file = QStringLiteral("libhamlib.so.4");
#endif
    return QDir::cleanPath(QDir(paths::app_root()).absoluteFilePath(QStringLiteral("lib/hamlib/") + file));
}

// An empty list brings back the default candidates, because load_library falls back on them when
// it finds none. A connection already made keeps its library; the new list counts from the next
// connect.
void set_library_candidates(std::vector<QString> candidates)
{
    std::lock_guard guard(candidates_lock());
    candidate_override() = std::move(candidates);
}

// Tries the candidates in order and takes the first that loads. Throws Error when none does or
// when a required function is absent, which connect_locked turns into a status message.
std::shared_ptr<HamlibLibrary> load_library()
{
    std::vector<QString> candidates;
    {
        // Copied under the lock, so that the loading itself runs without holding it.
        std::lock_guard guard(candidates_lock());
        candidates = candidate_override();
    }
    if (candidates.empty())
        candidates = {library_path(), QStringLiteral("libhamlib.so.4")};
    QString last_error = QStringLiteral("no candidate");
    void *handle = nullptr;
    QString loaded;
    for (const QString &c : candidates) {
        const QFileInfo info(c);
        // Three cases follow. An existing file is loaded by its absolute path. A path with a
        // folder and a suffix but no file behind it is skipped, leaving last_error as it was.
        // Anything else, such as the bare name "libhamlib.so.4", goes to dlopen as it is, which
        // then searches the system's library folders.
        const bool has_folder = c.contains(QLatin1Char('/'));
        if (info.isFile()) {
            // RTLD_NOW makes an unresolved symbol fail here instead of in the middle of a later
            // call; RTLD_LOCAL keeps the library's symbols from resolving references in modules
            // loaded afterwards.
            handle = ::dlopen(info.absoluteFilePath().toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
        } else if (has_folder && !info.suffix().isEmpty()) {
            continue;  // a path that does not exist
        } else {
            handle = ::dlopen(c.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
        }
        if (handle) {
            loaded = info.isFile() ? info.absoluteFilePath() : c;
            break;
        }
        const char *err = ::dlerror();
        last_error = err ? QString::fromLocal8Bit(err) : QStringLiteral("cannot load ") + c;
    }
    if (!handle)
        throw Error(tr(QStringLiteral("Hamlibライブラリが見つかりません: {error}")).replace(QStringLiteral("{error}"), last_error));
    auto lib = std::make_shared<HamlibLibrary>();
    lib->handle = handle;  // never closed: a call may still be running in it
    lib->path = loaded;
    diagnostics::event("radio", QStringLiteral("Hamlib library loaded: ") + loaded);
    // Clears any old loader error before the lookup, so that the text in the exception belongs to
    // this symbol. The pointer type for the cast is taken from the table's own field.
    auto required = [&](auto &fn, const char *name) {
        ::dlerror();
        void *sym = ::dlsym(handle, name);
        if (!sym) {
            const char *err = ::dlerror();
            throw Error(err ? QString::fromLocal8Bit(err) : QString::fromLatin1(name));
        }
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(sym);
    };
    // A function the library lacks is left null here, so the callers have to test these pointers
    // before using them.
    auto optional = [&](auto &fn, const char *name) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(handle, name));
    };
    required(lib->rig_set_debug, "rig_set_debug");
    required(lib->rig_init, "rig_init");
    required(lib->rig_cleanup, "rig_cleanup");
    required(lib->rig_open, "rig_open");
    required(lib->rig_close, "rig_close");
    required(lib->rig_token_lookup, "rig_token_lookup");
    required(lib->rig_set_conf, "rig_set_conf");
    required(lib->rig_get_freq, "rig_get_freq");
    required(lib->rig_set_freq, "rig_set_freq");
    required(lib->rig_get_ptt, "rig_get_ptt");
    required(lib->rig_set_ptt, "rig_set_ptt");
    required(lib->rig_parse_mode, "rig_parse_mode");
    required(lib->rig_get_mode, "rig_get_mode");
    required(lib->rig_set_mode, "rig_set_mode");
    optional(lib->rig_get_rit, "rig_get_rit");
    optional(lib->rig_set_rit, "rig_set_rit");
    optional(lib->rig_has_set_func, "rig_has_set_func");
    optional(lib->rig_parse_level, "rig_parse_level");
    optional(lib->rig_get_level, "rig_get_level");
    optional(lib->rig_set_level, "rig_set_level");
    optional(lib->rig_parse_func, "rig_parse_func");
    optional(lib->rig_get_func, "rig_get_func");
    optional(lib->rig_set_func, "rig_set_func");
    optional(lib->rig_get_cache_timeout_ms, "rig_get_cache_timeout_ms");
    optional(lib->rig_set_cache_timeout_ms, "rig_set_cache_timeout_ms");
    return lib;
}

HamlibController::HamlibController(const QString &model_key) : CIVController(0, model_key)
{
    // An unknown key is refused here, before any library work; the library itself is loaded by
    // connect.
    const HamlibModel *row = hamlib_model(model_key);
    if (!row)
        throw ValueError(QStringLiteral("Hamlibの選択機種ではありません。"));
    model_number_ = row->number;
}

HamlibController::~HamlibController()
{
    unwatch_for_emergency();
    // An exception leaving a destructor would end the program, so it is swallowed. join_opener
    // follows outside the lock and waits for an abandoned open, if there is one, to finish freeing
    // its handle.
    try {
        std::lock_guard guard(_lock);
        disconnect_locked();
    } catch (...) {
    }
    join_opener();
}

void HamlibController::join_opener()
{
    if (opener_.joinable())
        opener_.join();
}

// Opens the radio and reads its frequency on the opener thread while this thread watches cancel.
// Returns the frequency, or nothing when cancelled; throws when the open fails or the frequency is
// missing or implausible. A port that opens without a radio answering on it therefore counts as a
// failed connect.
std::optional<std::int64_t> HamlibController::open_cancellable(RIG *rig)
{
    // An open abandoned by an earlier connect may still be holding the port, so it has to end
    // before a new one starts.
    join_opener();
    auto opening = std::make_shared<Opening>();
    // The thread captures lib and opening by value: its share keeps the function table and the
    // shared state alive after a cancelled connect has returned and reset the controller's own
    // pointer.
    opener_ = diagnostics::start_thread(QStringLiteral("RAVELK-HamlibOpen"), [lib = lib, rig, opening] {
        const int opened = lib->rig_open(rig);
        freq_t f = 0;
        const int read = opened == 0 ? lib->rig_get_freq(rig, hamlib::VFO, &f) : -1;
        bool abandoned = false;
        {
            std::lock_guard guard(opening->lock);
            opening->done = true;
            opening->open_code = opened;
            opening->freq_code = read;
            opening->freq = f;
            abandoned = opening->abandoned;
        }
        opening->finished.notify_all();
        // The handle belongs to this thread only when the connect gave it up. It is closed only if
        // the open succeeded, but cleaned up in either case.
        if (abandoned) {
            if (opened == 0)
                lib->rig_close(rig);
            lib->rig_cleanup(rig);
        }
    });
    {
        std::unique_lock wait(opening->lock);
        // done is looked at before cancel, so an open that finished just before a cancel was
        // noticed is not abandoned and its handle stays with the controller.
        while (!opening->done) {
            if (cancel.is_set()) {
                opening->abandoned = true;
                break;
            }
            opening->finished.wait_for(wait, CANCEL_POLL);
        }
    }
    // Read without the lock, which is sound because only this thread ever writes abandoned.
    if (opening->abandoned) {
        handle = nullptr;  // the opening thread frees it
        return std::nullopt;
    }
    join_opener();
    if (opening->open_code != 0)
        throw Error(tr(QStringLiteral("Hamlibが無線機に接続できませんでした。")));
    const auto hz = opening->freq_code == 0 ? plausible_hz(opening->freq) : std::nullopt;
    if (!hz)
        throw Error(tr(QStringLiteral("Hamlibから周波数を取得できませんでした。")));
    set_status_frequency(*hz);
    return hz;
}

// The given settings replace the whole list that connect_locked would build, including port,
// speed, time-out and retries. The port and speed passed to connect are still checked and still
// shown in the status.
void HamlibController::override_model_row(int number, std::vector<std::pair<std::string, std::string>> conf)
{
    model_number_ = number;
    conf_override_ = std::move(conf);
}

// The common gate for meters, features, filter and RIT. A set cancel event closes it, whereas
// read_frequency and read_transmitting do not ask it and keep working after a cancel.
bool HamlibController::_control_ready()
{
    return handle.load() && lib && status().connected && !cancel.is_set();
}

CIVStatus HamlibController::connect(const QString &port, const QString &baud, double)
{
    return traced("radio", op_name("connect"), [&] {
        std::lock_guard guard(_lock);
        CIVStatus result = connect_locked(port, baud);
        if (result.connected)
            watch_for_emergency();
        return result;
    });
}

// Reports a failure through the returned status, with connected false and the error text as its
// message, instead of throwing. The caller holds the lock throughout, also while the radio is
// being opened.
CIVStatus HamlibController::connect_locked(const QString &port, const QString &baud)
{
    disconnect_locked();
    cancel.clear();
    // The old connection is already gone at this point, so asking for AUTO, in upper or lower
    // case, also disconnects the radio.
    if (port.trimmed().compare(QStringLiteral("AUTO"), Qt::CaseInsensitive) == 0 ||
        baud.trimmed().compare(QStringLiteral("AUTO"), Qt::CaseInsensitive) == 0) {
        CIVStatus s;
        s.message = tr(QStringLiteral("HamlibではCOMポートとCAT速度を明示して接続テストしてください。"));
        set_status(s);
        return s;
    }
    try {
        bool ok = false;
        // An empty or non-numeric speed leaves ok false and fails before the library is loaded; "
        // 38400 " is accepted as 38400.
        const int speed = baud.trimmed().toInt(&ok);
        if (!ok)
            throw ValueError(QStringLiteral("invalid speed: ") + baud);
        lib = load_library();
        lib->rig_set_debug(RIG_DEBUG_NONE);
        RIG *rig = lib->rig_init(model_number_);
        if (!rig)
            throw Error(tr(QStringLiteral("Hamlibが機種を認識できませんでした。")));
        // Stored at once, so that disconnect_locked in the catch block can free the handle when a
        // setting is refused below.
        handle = rig;
        std::vector<std::pair<std::string, std::string>> conf;
        if (conf_override_) {
            conf = *conf_override_;
        } else {
            // Hamlib's own time-out and retries, bounded so that a radio at
            // another speed or a silent one fails the connect well inside
            // the window's connect deadline (the model defaults take up to
            // 12 s). A radio that answers replies within milliseconds.
            conf = {{"rig_pathname", port.toStdString()},
                    {"serial_speed", std::to_string(speed)},
                    {"timeout", std::to_string(CONNECT_TIMEOUT_MS)},
                    {"retry", std::to_string(CONNECT_RETRIES)}};
            // These five models get two stop bits and no handshake on top of the four common
            // settings. The others keep the library's defaults for both.
            if (in(model, {"FT-817 / FT-817ND", "FT-818ND", "FT-857 / FT-857D", "FT-950", "FT-450"})) {
                conf.emplace_back("stop_bits", "2");
                conf.emplace_back("serial_handshake", "None");
            }
        }
        for (const auto &[name, value] : conf) {
            // The settings have to be in place before rig_open, which uses them to open the port.
            // A token of 0 or below means that the library does not know the name.
            const auto token = lib->rig_token_lookup(rig, name.c_str());
            if (token <= 0 || lib->rig_set_conf(rig, token, value.c_str()) != 0)
                throw Error(tr(QStringLiteral("Hamlib設定 {name} を受け付けませんでした。"))
                                .replace(QStringLiteral("{name}"), QString::fromStdString(name)));
        }
        const auto hz = open_cancellable(rig);
        if (!hz)
            throw Error(tr(QStringLiteral("Hamlibの接続を中止しました。")));
        // Replaces the whole status, so the frequency that open_cancellable has already stored
        // must be filled in again.
        CIVStatus s;
        s.connected = true;
        s.port = port;
        s.baud = speed;
        s.frequency_hz = hz;
        s.message = tr(QStringLiteral("Hamlib接続"));
        set_status(s);
        return s;
    } catch (const std::exception &error) {
        // Comes before the message is set, because disconnect_locked resets the status and would
        // wipe it out.
        disconnect_locked();
        CIVStatus s;
        s.message = QString::fromUtf8(error.what());
        set_status(s);
        return s;
    }
}

void HamlibController::disconnect()
{
    traced("radio", op_name("disconnect"), [&] {
        std::lock_guard guard(_lock);
        disconnect_locked();
        // After a cancelled connect the opening thread may still be freeing its handle; waiting
        // here means that this is over when disconnect returns.
        join_opener();
    });
    unwatch_for_emergency();
}

void HamlibController::emergency_release()
{
    // Without the lock another thread could be using or freeing the handle. When it cannot be had
    // within EMERGENCY_LOCK_S, the call gives up and sends nothing.
    std::unique_lock guard(_lock, std::defer_lock);
    if (!lock_within(guard, EMERGENCY_LOCK_S))
        return;
    RIG *rig = handle.load();
    // The exchange lets only one caller send the command: a disconnect that follows finds the flag
    // clear and does not repeat it. The handle itself stays open.
    if (rig && lib && ptt_keyed_.exchange(false))
        lib->rig_set_ptt(rig, hamlib::VFO, RIG_PTT_OFF);
    fsk::release_connection(*this);
}

void HamlibController::disconnect_locked()
{
    // The keying port and the external line are released first, while the handle is still in
    // place. The radio is then unkeyed before rig_close, since no command can be sent after it.
    fsk::release_connection(*this);
    release_external_line(*this);
    // Emptied in one step, so that a second disconnect finds nothing to free and FreshReads sees
    // that its handle is no longer current.
    RIG *rig = handle.exchange(nullptr);
    if (rig && lib && ptt_keyed_.exchange(false))
        lib->rig_set_ptt(rig, hamlib::VFO, RIG_PTT_OFF);  // best effort: never leave the radio keyed
    if (rig && lib) {
        lib->rig_close(rig);
        lib->rig_cleanup(rig);
    }
    lib.reset();
    set_status(CIVStatus {});
}

std::optional<std::int64_t> HamlibController::read_frequency()
{
    std::lock_guard guard(_lock);
    RIG *rig = handle;
    if (!rig || !lib)
        return std::nullopt;
    // Declared after the guard and therefore destroyed before it, so the cache time is restored
    // while the lock is still held.
    const FreshReads fresh(*this);
    freq_t f = 0;
    if (lib->rig_get_freq(rig, hamlib::VFO, &f) != 0)
        return std::nullopt;
    // When the read fails or the value is implausible, the status keeps the frequency it had.
    const auto hz = plausible_hz(f);
    if (hz)
        set_status_frequency(*hz);
    return hz;
}

bool HamlibController::set_frequency(std::int64_t hz)
{
    return traced("radio", op_name("set_frequency"), [&] {
        std::lock_guard guard(_lock);
        RIG *rig = handle;
        // An existing cancel, a frequency outside the limits or a radio not known to be receiving
        // stops the call before anything is written.
        if (!rig || !lib || cancel.is_set() || hz < hamlib::MIN_HZ || hz > hamlib::MAX_HZ || !_receiving())
            return false;
        if (lib->rig_set_freq(rig, hamlib::VFO, static_cast<freq_t>(hz)) != 0)
            return false;
        const FreshReads fresh(*this);
        // Succeeds only on an exact match. If 7035005 is asked for and the radio settles on
        // 7035000, the result is false although the radio has moved. A failed read is also unequal
        // to hz.
        return read_frequency() == hz;
    });
}

// Three answers are possible: true, false, and nothing when the state is unknown. Callers must not
// take the empty answer for "receiving"; fsk_mode_locked, for one, retries on it.
std::optional<bool> HamlibController::read_transmitting()
{
    std::lock_guard guard(_lock);
    RIG *rig = handle;
    if (!rig || !lib)
        return std::nullopt;
    ptt_t ptt = RIG_PTT_OFF;
    if (lib->rig_get_ptt(rig, hamlib::VFO, &ptt) != 0)
        return std::nullopt;
    if (ptt != RIG_PTT_OFF) {
        // "Transmitting" may come from the cache: believe it only while the
        // radio still answers a fresh read.
        const FreshReads fresh(*this);
        freq_t f = 0;
        if (lib->rig_get_freq(rig, hamlib::VFO, &f) != 0)
            return std::nullopt;
    }
    return ptt != RIG_PTT_OFF;
}

bool HamlibController::set_ptt(bool on)
{
    std::lock_guard guard(_lock);
    RIG *rig = handle;
    if (!rig || !lib || !status().connected)
        return false;
    // Only keying has conditions. Unkeying is sent even after a cancel or while the radio is
    // transmitting.
    if (on && (cancel.is_set() || !_receiving()))
        return false;
    // Set before the command goes out: if the radio keys but its answer is lost, disconnect still
    // knows that it has to unkey.
    if (on)
        ptt_keyed_ = true;
    const int rc = lib->rig_set_ptt(rig, hamlib::VFO, on ? RIG_PTT_ON : RIG_PTT_OFF);
    // An error does not prove that the radio stayed in receive, so it is told to unkey at once.
    // The flag stays set, and a later disconnect sends the command again.
    if (rc != 0 && on)
        lib->rig_set_ptt(rig, hamlib::VFO, RIG_PTT_OFF);
    // Cleared only when the radio has accepted the command; after a failed unkeying the release
    // paths try once more.
    if (rc == 0 && !on)
        ptt_keyed_ = false;
    return rc == 0;
}

// The labels follow each model's naming and are the only ones, besides RTTY and RTTY-R, that
// set_operating_mode accepts. mode_token has to know each label listed here, or that mode could be
// neither set nor recognised.
QStringList HamlibController::operating_modes() const
{
    if (model == QLatin1String("TS-990S"))
        return {"LSB-D1", "USB-D1", "LSB-D2", "USB-D2", "LSB-D3", "USB-D3", "LSB", "USB"};
    if (model.startsWith(QLatin1String("TS-")))
        return {"LSB-DATA", "USB-DATA", "LSB", "USB"};
    if (model == QLatin1String("FTX-1"))
        return {"DATA-L", "DATA-U", "LSB", "USB"};
    return {"DATA-LSB", "DATA-USB", "LSB", "USB"};
}

std::optional<QString> HamlibController::mode_token(const QString &label) const
{
    if (model == QLatin1String("TS-990S")) {
        if (!operating_modes().contains(label))
            return std::nullopt;
        // "LSB-D1" becomes "LSBD1", while "USB" stays as it is. The copy is needed because remove
        // changes the string it is called on.
        return QString(label).remove(QLatin1Char('-'));
    }
    if (label == QLatin1String("LSB") || label == QLatin1String("USB"))
        return label;
    // Three spellings of the same mode share one library name. Whether the spelling suits the
    // model is not checked here; operating_mode_locked does that beforehand.
    if (in(label, {"LSB-DATA", "DATA-LSB", "DATA-L"}))
        return QStringLiteral("PKTLSB");
    if (in(label, {"USB-DATA", "DATA-USB", "DATA-U"}))
        return QStringLiteral("PKTUSB");
    return std::nullopt;
}

// Translates the radio's mode back into the model's own label, so that the answer can be compared
// with what set_operating_mode was given. A mode without a label here, such as CW or FM, gives
// nothing.
std::optional<QString> HamlibController::read_operating_mode()
{
    std::lock_guard guard(_lock);
    RIG *rig = handle;
    if (!rig || !lib || !status().connected)
        return std::nullopt;
    // Asked of the radio, like the frequency: a radio that has gone must not
    // keep showing the mode it had.
    const FreshReads fresh(*this);
    const auto current = read_mode();
    if (!current)
        return std::nullopt;
    const rmode_t mode = current->first;
    if (is_mode(mode, "RTTY"))
        return QStringLiteral("RTTY");
    if (is_mode(mode, "RTTYR"))
        return QStringLiteral("RTTY-R");
    for (const QString &label : operating_modes()) {
        const auto token = mode_token(label);
        if (token && is_mode(mode, token->toLatin1().constData()))
            return label;
    }
    return std::nullopt;
}

bool HamlibController::set_operating_mode(const QString &mode)
{
    return traced("radio", op_name("set_operating_mode"), [&] { return operating_mode_locked(mode); });
}

bool HamlibController::operating_mode_locked(const QString &mode)
{
    // Leaves before the lock is taken, as the FSK path takes it itself and has its own retries and
    // checks.
    if (mode == QLatin1String("RTTY") || mode == QLatin1String("RTTY-R"))
        return set_fsk_mode(mode).ok;
    if (!operating_modes().contains(mode))
        return false;
    std::lock_guard guard(_lock);
    RIG *rig = handle;
    if (!rig || !lib || !status().connected || cancel.is_set() || !_receiving())
        return false;
    const auto token = mode_token(mode);
    if (!token || write_mode(token->toLatin1().constData()) == 0)
        return false;
    const FreshReads fresh(*this);
    return read_operating_mode() == mode;
}

bool HamlibController::set_linked_mode(const QString &mode) { return set_operating_mode(mode); }

bool HamlibController::set_data_mode(const QString &mode)
{
    return traced("radio", op_name("set_data_mode"), [&] { return data_mode_locked(mode); });
}

bool HamlibController::data_mode_locked(const QString &mode)
{
    if (mode != QLatin1String("LSB-D") && mode != QLatin1String("USB-D"))
        return false;
    std::lock_guard guard(_lock);
    RIG *rig = handle;
    if (!rig || !lib || !status().connected)
        return false;
    const bool lsb = mode == QLatin1String("LSB-D");
    // "LSB-D" selects LSBD1 on the TS-990S and PKTLSB on the other models.
    const char *token = model == QLatin1String("TS-990S") ? (lsb ? "LSBD1" : "USBD1") : (lsb ? "PKTLSB" : "PKTUSB");
    const rmode_t m = write_mode(token);
    if (m == 0)
        return false;
    const FreshReads fresh(*this);
    const auto current = read_mode();
    // Compares the library's mode value, not a label, so it holds whatever the model calls its
    // data mode.
    return current && current->first == m;
}

Result HamlibController::set_fsk_mode(const QString &mode, const CancelEvent *cancel_event)
{
    return traced("radio", op_name("set_fsk_mode"), [&] { return fsk_mode_locked(mode, cancel_event); });
}

// Works in four stages: make sure the radio is receiving, read its mode, write the new one once,
// and read back until it matches. Attempts are counted anew in each reading stage, but one
// deadline covers them all. The result's text names the stage or cause of a failure; it is empty
// on success.
Result HamlibController::fsk_mode_locked(const QString &mode, const CancelEvent *cancel_event)
{
    const auto stage_label = [](const char *stage) {
        return tr(QStringLiteral("v121.stage_") + QLatin1String(stage));
    };
    const auto failure = [&](const char *reason, std::vector<std::pair<QString, QString>> fields) {
        fields.emplace_back(QStringLiteral("mode"), mode);
        return Result{false, fill(tr(QStringLiteral("v121.") + QLatin1String(reason)), fields)};
    };
    if (mode != QLatin1String("RTTY") && mode != QLatin1String("RTTY-R"))
        return failure("invalid", {});
    std::lock_guard guard(_lock);
    RIG *const remembered = handle;
    // Only one event can be waited on. With a caller's event given, a set cancel of the controller
    // is noticed by abort_reason once the wait is over.
    const auto waiter = [&]() -> const CancelEvent & { return cancel_event ? *cancel_event : cancel; };
    // The abort check: the reason's key, or empty when all is well.
    const auto abort_reason = [&]() -> const char * {
        if (cancel.is_set() || (cancel_event && cancel_event->is_set()))
            return "cancelled";
        // The handle seen at the start must still be the current one; otherwise the remaining
        // steps would address another connection. This check is repeated after each blocking call,
        // during which a cancel may arrive.
        if (!remembered || handle.load() != remembered || !status().connected || !lib)
            return "not_ready";
        return nullptr;
    };
    if (const char *r = abort_reason())
        return failure(r, {});
    const double deadline = now() + hamlib::FSK_VERIFY_TIMEOUT;
    // Waits before the next attempt; false when no retry follows. reason is
    // set when the abort check fired.
    const char *aborted = nullptr;
    const auto retry = [&](int attempt) {
        if (attempt >= hamlib::FSK_VERIFY_ATTEMPTS || now() >= deadline)
            return false;
        // Never sleeps past the deadline: with 0.05 s left and a longer interval it waits 0.05 s,
        // and the test at the end then refuses another attempt.
        waiter().wait(std::min(hamlib::FSK_VERIFY_INTERVAL, deadline - now()));
        if ((aborted = abort_reason()))
            return false;
        return now() < deadline;
    };
    const char *stage = "ptt";
    try {
        // Stage ptt.
        int attempt = 0;
        bool receiving = false;
        while (true) {
            ++attempt;
            if ((aborted = abort_reason()))
                return failure(aborted, {});
            // Only an unknown state is retried. A radio that reports transmitting ends the call at
            // once, without its mode being touched.
            const auto tx = read_transmitting();
            if (tx && *tx)
                return failure("transmitting", {});
            if (tx) {
                receiving = true;
                break;
            }
            if (!retry(attempt))
                break;
        }
        if (aborted)
            return failure(aborted, {});
        if (!receiving)
            return failure("ptt_read", {{QStringLiteral("attempts"), QString::number(attempt)}});
        // Zero means that this library does not know the mode name; going on would write an empty
        // mode.
        const rmode_t value = lib->rig_parse_mode(mode == QLatin1String("RTTY") ? "RTTY" : "RTTYR");
        if (value == 0)
            return failure("invalid", {});
        // In force until the try block is left, so both the read and the verify stage ask the
        // radio itself.
        const FreshReads fresh(*this);
        // Stage read.
        stage = "read";
        attempt = 0;
        int code = 0;
        rmode_t observed = 0;
        bool got = false;
        while (true) {
            ++attempt;
            if ((aborted = abort_reason()))
                return failure(aborted, {});
            if (now() >= deadline)
                return failure("timeout", {{QStringLiteral("stage"), stage_label(stage)}});
            pbwidth_t width = 0;
            code = lib->rig_get_mode(handle, hamlib::VFO, &observed, &width);
            if ((aborted = abort_reason()))
                return failure(aborted, {});
            if (code == 0) {
                got = true;
                break;
            }
            if (!retry(attempt))
                break;
        }
        if (aborted)
            return failure(aborted, {});
        if (!got)
            return failure("read", {{QStringLiteral("attempts"), QString::number(attempt)},
                                    {QStringLiteral("code"), QString::number(code)}});
        // The radio is already in the wanted mode, so nothing is written to it.
        if (observed == value)
            return Result{true, {}};
        // Gives a readable name together with the raw value: a mode of 4 that the library knows as
        // USB becomes "USB (0x4)". A value that matches none of the names is shown in hex alone.
        const auto observed_text = [&](rmode_t v) {
            const std::vector<std::pair<const char *, const char *>> names = {
                {"RTTY", "RTTY"}, {"RTTYR", "RTTY-R"}, {"LSB", "LSB"}, {"USB", "USB"}, {"CW", "CW"},
                {"CWR", "CW-R"}, {"FM", "FM"}, {"AM", "AM"}, {"PKTLSB", "DATA-LSB"}, {"PKTUSB", "DATA-USB"}};
            const QString hexv = QString::number(static_cast<qulonglong>(v), 16).toUpper();
            for (const auto &[token, label] : names) {
                const rmode_t m = lib->rig_parse_mode(token);
                if (m != 0 && m == v)
                    return QString::fromLatin1(label) + QStringLiteral(" (0x") + hexv + QStringLiteral(")");
            }
            return QStringLiteral("0x") + hexv;
        };
        if ((aborted = abort_reason()))
            return failure(aborted, {});
        // Past this point the radio is changed, so a write that could no longer be verified in
        // time is not started.
        if (now() >= deadline)
            return failure("mismatch", {{QStringLiteral("observed"), observed_text(observed)},
                                        {QStringLiteral("attempts"), QString::number(attempt)}});
        // Stage set: one write.
        stage = "set";
        // RIG_PASSBAND_NOCHANGE asks the library to leave the filter width alone.
        code = lib->rig_set_mode(handle, hamlib::VFO, value, RIG_PASSBAND_NOCHANGE);
        if ((aborted = abort_reason()))
            return failure(aborted, {});
        if (code != 0)
            return failure("set", {{QStringLiteral("code"), QString::number(code)}});
        // Stage verify.
        stage = "verify";
        attempt = 0;
        bool last_failed = false;
        while (true) {
            ++attempt;
            if ((aborted = abort_reason()))
                return failure(aborted, {});
            if (now() >= deadline)
                return failure("timeout", {{QStringLiteral("stage"), stage_label(stage)}});
            pbwidth_t width = 0;
            code = lib->rig_get_mode(handle, hamlib::VFO, &observed, &width);
            if ((aborted = abort_reason()))
                return failure(aborted, {});
            // Only the last attempt decides which failure is reported: a read that failed gives
            // verify_read, a read that worked but showed another mode gives mismatch.
            last_failed = code != 0;
            if (code == 0 && observed == value)
                return Result{true, {}};
            if (!retry(attempt))
                break;
        }
        if (aborted)
            return failure(aborted, {});
        if (last_failed)
            return failure("verify_read", {{QStringLiteral("attempts"), QString::number(attempt)},
                                           {QStringLiteral("code"), QString::number(code)}});
        return failure("mismatch", {{QStringLiteral("observed"), observed_text(observed)},
                                    {QStringLiteral("attempts"), QString::number(attempt)}});
    } catch (const std::exception &error) {
        // A cancel or a lost connection may be what caused the exception, so it is reported in
        // preference to the error text.
        if (const char *r = abort_reason())
            return failure(r, {});
        return failure("exception", {{QStringLiteral("stage"), stage_label(stage)},
                                     {QStringLiteral("error"), QString::fromUtf8(error.what())}});
    }
}

std::optional<bool> HamlibController::read_func_state(std::uint64_t mask)
{
    std::lock_guard guard(_lock);
    RIG *rig = handle;
    // A zero mask is what parsing an unknown function name yields, so it counts as "not available"
    // and is not sent to the library.
    if (!rig || !lib || !lib->rig_get_func || mask == 0)
        return std::nullopt;
    int state = 0;
    if (lib->rig_get_func(rig, hamlib::VFO, mask, &state) != 0)
        return std::nullopt;
    return state != 0;
}

std::optional<bool> HamlibController::read_feature(const QString &name)
{
    std::lock_guard guard(_lock);
    if (no_features(model) || (name != QLatin1String("NB") && name != QLatin1String("NR")))
        return std::nullopt;
    if (!_control_ready() || !lib->rig_parse_func || !lib->rig_get_func)
        return std::nullopt;
    const setting_t mask = lib->rig_parse_func(name.toLatin1().constData());
    if (mask == 0)
        return std::nullopt;
    return read_func_state(mask);
}

bool HamlibController::set_feature(const QString &name, bool on)
{
    std::lock_guard guard(_lock);
    // Tests whether the feature can be read at all, not whether it is on: a feature that is off
    // gives a filled optional and passes. The same call has established that rig_parse_func exists
    // and knows the name, which the next step relies on.
    if (!read_feature(name) || !_receiving() || !lib->rig_set_func)
        return false;
    const setting_t mask = lib->rig_parse_func(name.toLatin1().constData());
    if (lib->rig_set_func(handle, hamlib::VFO, mask, on ? 1 : 0) != 0)
        return false;
    const FreshReads fresh(*this);
    // An empty reading is unequal to both true and false, so a failed read-back counts as failure.
    return read_feature(name) == on;
}

std::optional<double> HamlibController::_read_meter_level(const char *name)
{
    std::lock_guard guard(_lock);
    if (!_control_ready())
        return std::nullopt;
    const auto v = read_level(name);
    if (!v)
        return std::nullopt;
    // Takes the floating-point member of the value, so this is only for levels the library reports
    // that way; whole-number levels go through level_int.
    return valid_reading(static_cast<double>(v->f));
}

// The caller must hold the lock and have checked that lib is set. The library fills one member of
// the returned union, and which one depends on the level, so the caller has to pick the right one.
std::optional<value_t> HamlibController::read_level(const char *name)
{
    if (!lib->rig_parse_level || !lib->rig_get_level)
        return std::nullopt;
    const setting_t mask = lib->rig_parse_level(name);
    if (mask == 0)
        return std::nullopt;
    value_t v {};
    if (lib->rig_get_level(handle, hamlib::VFO, mask, &v) != 0)
        return std::nullopt;
    return v;
}

std::optional<int> HamlibController::level_int(const char *name)
{
    const auto v = read_level(name);
    if (!v)
        return std::nullopt;
    return v->i;
}

// Like is_mode and write_mode, this uses lib and handle unchecked: callers hold the lock and have
// tested both.
std::optional<std::pair<rmode_t, pbwidth_t>> HamlibController::read_mode()
{
    rmode_t mode = 0;
    pbwidth_t width = 0;
    if (lib->rig_get_mode(handle, hamlib::VFO, &mode, &width) != 0)
        return std::nullopt;
    return std::make_pair(mode, width);
}

bool HamlibController::is_mode(rmode_t mode, const char *name)
{
    const rmode_t m = lib->rig_parse_mode(name);
    // Without the zero test, a name the library does not know would match a radio that reports
    // mode 0.
    return m != 0 && m == mode;
}

// Returns the mode value that was written, which data_mode_locked compares with the read-back, or
// 0 when the name is unknown or the write failed.
rmode_t HamlibController::write_mode(const char *name)
{
    const rmode_t m = lib->rig_parse_mode(name);
    if (m == 0 || lib->rig_set_mode(handle, hamlib::VFO, m, RIG_PASSBAND_NOCHANGE) != 0)
        return 0;
    return m;
}

std::optional<double> HamlibController::read_alc()
{
    const auto v = _read_meter_level("ALC");
    if (!v)
        return std::nullopt;
    // A level of 0.5 is returned as 60.
    return *v * 120.0;
}

std::optional<double> HamlibController::read_swr()
{
    const auto v = _read_meter_level("SWR");
    // A standing wave ratio cannot be below 1, so a smaller value is treated as no reading.
    if (!v || *v < 1.0)
        return std::nullopt;
    return v;
}

std::optional<double> HamlibController::read_power()
{
    // Tests whether there is a reading, not its size, so 0 W is an answer and does not lead to the
    // second meter.
    if (const auto w = _read_meter_level("RFPOWER_METER_WATTS"))
        return w;
    // The relative meter is turned into a percentage: 0.25 is returned as 25, whatever the radio's
    // rated power.
    if (const auto f = _read_meter_level("RFPOWER_METER"))
        return *f * 100.0;
    return std::nullopt;
}

// Returns the current width with the widths that may be chosen in the present mode, or nothing for
// models and modes without such a choice. set_filter uses the same record to check a request and
// to confirm it.
std::optional<FilterRecord> HamlibController::read_filter()
{
    std::lock_guard guard(_lock);
    if (!_control_ready() ||
        in(model, {"TS-890S", "TS-990S", "FT-817 / FT-817ND", "FT-818ND", "FT-857 / FT-857D"}))
        return std::nullopt;
    const auto current = read_mode();
    if (!current || current->second <= 0)
        return std::nullopt;
    const auto [mode, width] = *current;
    const auto is = [&](std::initializer_list<const char *> names) {
        return std::any_of(names.begin(), names.end(), [&](const char *n) { return is_mode(mode, n); });
    };
    const bool data = is({"PKTLSB", "PKTUSB", "RTTY", "RTTYR"});
    const bool ssb = is({"LSB", "USB"});
    const auto label = [](int w) { return QString::number(w) + QStringLiteral(" Hz"); };
    FilterRecord rec;
    // Stored as exactly this type because set_filter fetches it with std::get<std::uint64_t>,
    // which throws if the variant holds another type.
    rec.mode = static_cast<std::uint64_t>(mode);
    if (model == QLatin1String("TS-590SG")) {
        if (!is({"PKTLSB", "PKTUSB", "LSB", "USB"}))
            return std::nullopt;
        // This model has two cut-off frequencies instead of one width. With low = 300 and high =
        // 2700 the value is 2400, and the options run from 1000 - 300 = 700 to 5000 - 300 = 4700.
        const auto high = level_int("SLOPE_HIGH");
        const auto low = level_int("SLOPE_LOW");
        if (!high || !low || *high < 1000 || *low < 0 || *low >= *high)
            return std::nullopt;
        rec.kind = QStringLiteral("HAMLIB_SLOPE");
        rec.value = *high - *low;
        rec.low = *low;
        for (int h : {1000, 1200, 1400, 1600, 1800, 2000, 2200, 2400, 2600, 2800, 3000, 3400, 4000, 5000})
            if (h > *low)
                rec.options.emplace_back(h - *low, label(h - *low));
        return rec;
    }
    std::vector<int> widths;
    if (data) {
        widths = {50, 100, 150, 200, 250, 300, 350, 400, 450, 500, 600, 800, 1200, 1400, 1700, 2000, 2400, 3000, 3200, 3500, 4000};
        if (model == QLatin1String("FT-991 / FT-991A") || model == QLatin1String("FTDX3000")) {
            const int top = model == QLatin1String("FTDX3000") ? 2400 : 3000;
            // For the FTDX3000 this leaves nothing above 2400; for the FT-991 / FT-991A, 3000 is
            // the widest left. Both lose 600.
            std::erase_if(widths, [&](int w) { return w == 600 || w > top; });
        }
        if (model == QLatin1String("FT-891"))
            widths = {100, 200, 300, 400, 500, 800, 1200, 1400, 1700, 2000, 2400};
    } else if (ssb) {
        widths = {300, 400, 600, 850, 1100, 1200, 1500, 1650, 1800, 1950, 2100, 2200, 2300, 2400, 2500, 2600, 2700, 2800, 2900, 3000, 3200, 3500, 4000};
        if (model == QLatin1String("FTX-1")) {
            std::erase_if(widths, [](int w) { return w == 2200 || w == 2300; });
            // Appended out of order, which does no harm because the list is sorted below.
            widths.push_back(2250);
            widths.push_back(2450);
        } else if (model == QLatin1String("FT-991 / FT-991A") || model == QLatin1String("FTDX3000")) {
            widths = {200, 400, 600, 850, 1100, 1350, 1500, 1650, 1800, 1950, 2100, 2200, 2300, 2400, 2500, 2600, 2700, 2800, 2900, 3000, 3200};
            if (model == QLatin1String("FTDX3000"))
                widths.insert(widths.end(), {3400, 3600, 3800, 4000});
        }
        if (model == QLatin1String("FT-891"))
            widths = {200, 400, 600, 850, 1100, 1350, 1500, 1650, 1800, 1950, 2100, 2250, 2500, 2600, 2700, 2800, 2900, 3000};
    } else {
        return std::nullopt;
    }
    // The radio's current width is added so that it is always among the options. If it was listed
    // already, sorting puts the two side by side and unique, which only sees neighbours, removes
    // one.
    widths.push_back(static_cast<int>(width));
    std::sort(widths.begin(), widths.end());
    widths.erase(std::unique(widths.begin(), widths.end()), widths.end());
    rec.kind = QStringLiteral("HAMLIB");
    rec.value = static_cast<int>(width);
    for (int w : widths)
        rec.options.emplace_back(w, label(w));
    return rec;
}

// expected is the record the choice was made from. The filter is read again, and the request is
// refused if the mode has changed since or the value is not among the present options.
bool HamlibController::set_filter(int value, const std::optional<FilterRecord> &expected)
{
    std::lock_guard guard(_lock);
    if (!expected || !_control_ready() || !_receiving())
        return false;
    const auto current = read_filter();
    if (!current || current->mode != expected->mode)
        return false;
    if (std::none_of(current->options.begin(), current->options.end(), [&](const auto &o) { return o.first == value; }))
        return false;
    if (current->kind == QLatin1String("HAMLIB_SLOPE")) {
        // The value is a difference, so it only means the same while the low cut-off is unchanged.
        // With low = 300, 2400 sets the high one to 2700; with low moved to 500 it would set 2900.
        if (current->low != expected->low || !lib->rig_parse_level || !lib->rig_set_level)
            return false;
        value_t v {};
        v.i = value + *current->low;
        const setting_t mask = lib->rig_parse_level("SLOPE_HIGH");
        if (mask == 0 || lib->rig_set_level(handle, hamlib::VFO, mask, v) != 0)
            return false;
    } else {
        // The width is set together with the mode, so the mode just read is written back
        // unchanged.
        const auto mode = static_cast<rmode_t>(std::get<std::uint64_t>(current->mode));
        if (lib->rig_set_mode(handle, hamlib::VFO, mode, value) != 0)
            return false;
    }
    const FreshReads fresh(*this);
    const auto after = read_filter();
    return after && after->mode == current->mode && after->value == value;
}

// These functions are not offered through this controller: each does nothing and answers false or
// empty.
bool HamlibController::set_narrow(bool, const std::optional<FilterRecord> &) { return false; }
std::optional<int> HamlibController::read_tuner() { return std::nullopt; }
void HamlibController::stop_tuner() {}
bool HamlibController::start_tuner() { return false; }
bool HamlibController::set_rts(bool) { return false; }
bool HamlibController::set_dtr(bool) { return false; }
bool HamlibController::set_usb_mod_input() { return false; }

std::optional<RitRecord> HamlibController::read_rit() { return hamlib_read_rit(*this); }

bool HamlibController::set_rit(std::optional<std::int64_t> offset, std::optional<bool> on)
{
    return hamlib_set_rit(*this, offset, on);
}

// ---- the Hamlib half of RIT and XIT ----

std::optional<RitRecord> hamlib_read_rit(HamlibController &c)
{
    // Gives nothing only when control is not ready or the offset cannot be read. A switch that
    // cannot be read leaves on empty and makes the record read-only.
    std::lock_guard guard(c._lock);
    if (!c._control_ready() || !c.lib->rig_get_rit)
        return std::nullopt;
    shortfreq_t offset = 0;
    if (c.lib->rig_get_rit(c.handle, rit::VFO, &offset) != 0)
        return std::nullopt;
    RitRecord rec;
    rec.offset = offset;
    rec.on = c.read_func_state(rit::RIT);
    std::optional<bool> xit;
    if (c.lib->rig_parse_func) {
        const setting_t flag = c.lib->rig_parse_func("XIT");
        if (flag != 0)
            xit = c.read_func_state(flag);
    }
    // An XIT state that cannot be read counts as off and so does not block writing the offset.
    rec.xit = xit.value_or(false);
    rec.limit = in(c.model, {"FT-817 / FT-817ND", "FT-818ND", "FT-857 / FT-857D"}) ? 9990 : 9999;
    // Writing needs a readable switch state, since hamlib_set_rit must restore and verify it, and
    // the library must say that this radio can set it.
    rec.on_write = rec.on.has_value() && c.lib->rig_set_func && c.lib->rig_has_set_func &&
                   c.lib->rig_has_set_func(c.handle, rit::RIT) != 0;
    rec.offset_write = c.lib->rig_set_rit && rec.on_write && !rec.xit;
    return rec;
}

// Changes either the offset or the switch. When both are given, the offset is written and the
// requested switch state is ignored.
bool hamlib_set_rit(HamlibController &c, std::optional<std::int64_t> offset, std::optional<bool> on)
{
    std::lock_guard guard(c._lock);
    if (!c._control_ready() || !c._receiving())
        return false;
    const auto rec = hamlib_read_rit(c);
    if (!rec)
        return false;
    if (offset) {
        // The limit applies in both directions: with 9999, an offset of -9999 passes and 10000 is
        // refused.
        if (!rec->offset_write || std::llabs(*offset) > rec->limit || !rec->on_write)
            return false;
        if (c.lib->rig_set_rit(c.handle, rit::VFO, static_cast<shortfreq_t>(*offset)) != 0)
            return false;
        // Writes the switch back to its earlier state, so that a change brought about by the
        // offset write does not remain.
        if (c.lib->rig_set_func(c.handle, rit::VFO, rit::RIT, rec->on.value_or(false) ? 1 : 0) != 0)
            return false;
    } else {
        if (!on || !rec->on_write)
            return false;
        if (c.lib->rig_set_func(c.handle, rit::VFO, rit::RIT, *on ? 1 : 0) != 0)
            return false;
    }
    const FreshReads fresh(c);
    const auto after = hamlib_read_rit(c);
    if (!after)
        return false;
    // After an offset write both the new offset and the old switch state must be found; after a
    // switch write only the switch is compared.
    if (offset)
        return after->offset == *offset && after->on == rec->on;
    return after->on == on;
}

}  // namespace ravelk
