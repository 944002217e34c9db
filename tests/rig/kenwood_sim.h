#pragma once
// A Kenwood TS-590SG on a pseudo-terminal, speaking its CAT command set
// (text commands ended by ';'). It answers only at its own speed (read from
// the terminal settings the program set), keeps the radio's state, answers
// "?;" to what it does not understand or cannot do, and logs every command
// it received.
#include "civ_sim.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ravelk::test {

struct KenwoodState {
    std::int64_t vfo_a = 14080000;   // FA
    std::int64_t vfo_b = 7040000;    // FB
    int rx_vfo = 0;                  // FR: 0 VFO A, 1 VFO B
    int tx_vfo = 0;                  // FT
    int mode = 2;                    // MD: 1 LSB, 2 USB, 3 CW, 4 FM, 5 AM, 6 FSK, 7 CW-R, 9 FSK-R
    int data = 0;                    // DA: DATA mode of LSB/USB/FM/AM
    bool tx = false;                 // TX / RX
    bool rit = false;                // RT
    bool xit = false;                // XT
    int rit_offset = 0;              // Hz, shared by RIT and XIT (RU/RD/RC)
    int high_cut = 7;                // SH index: 1000..5000 Hz
    int low_cut = 4;                 // SL index: 0..1000 Hz
    int width = 500;                 // FW: CW/FSK filter width in Hz
    int nb = 0;                      // NB 0 off, 1 NB1, 2 NB2
    int nr = 0;                      // NR 0 off, 1 NR1, 2 NR2
    int meter = 1;                   // RM selection: 1 SWR, 2 COMP, 3 ALC
    int meters[4] = {0, 0, 0, 0};    // RM readings 0..30 by selection
    int s_meter = 0;                 // SM reading 0..30 (the power meter while transmitting)
    int auto_info = 0;               // AI
};

// High and low cut frequencies of the SH and SL indexes (SSB modes).
inline constexpr int kenwood_high_cuts[] = {1000, 1200, 1400, 1600, 1800, 2000, 2200,
                                            2400, 2600, 2800, 3000, 3400, 4000, 5000};
inline constexpr int kenwood_low_cuts[] = {0, 50, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000};

class KenwoodSimulator {
public:
    explicit KenwoodSimulator(int baud = 115200);
    ~KenwoodSimulator();
    KenwoodSimulator(const KenwoodSimulator &) = delete;
    KenwoodSimulator &operator=(const KenwoodSimulator &) = delete;

    const std::string &path() const { return pty_.path(); }

    // A silent radio hears nothing and answers nothing (cable pulled).
    void set_silent(bool on) { silent_ = on; }
    // Commands starting with this text are refused with "?;" and change nothing.
    void refuse(const std::string &prefix);

    KenwoodState state();
    void set_state(const KenwoodState &s);

    // Commands received (without the ';'), in order.
    std::vector<std::string> requests();
    void clear_requests();
    // The received commands that change the radio: everything but reads.
    std::vector<std::string> writes();

private:
    void run();
    std::string answer(const std::string &command);
    std::string info() const;

    Pty pty_;
    int baud_;
    std::atomic<bool> stop_ {false};
    std::atomic<bool> silent_ {false};
    std::mutex lock_;
    KenwoodState state_;
    std::vector<std::string> requests_;
    std::vector<std::string> refused_;
    std::thread thread_;
};

}  // namespace ravelk::test
