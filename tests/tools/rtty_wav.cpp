// Test tool (not installed): text -> WAV with the program's own AFSK
// synthesis, and WAV -> text through the program's RTTY decoder.
//
//   rtty_wav encode OUT.wav "TEXT" [options]
//   rtty_wav decode IN.wav [options]
// options: --rate N (encode), --baud B, --mark HZ, --space HZ, --invert,
//          --squelch 0..10 (decode), --amplitude A (encode)
#include "modem/decoder.h"
#include "modem/rtty_codec.h"
#include "tools/wav.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace {
// Goes to standard error, because standard output carries the decoded text.
void usage()
{
    std::cerr << "usage: rtty_wav encode OUT.wav TEXT [--rate N] [--baud B] [--mark HZ] [--space HZ] [--invert] "
                 "[--amplitude A]\n"
                 "       rtty_wav decode IN.wav [--baud B] [--mark HZ] [--space HZ] [--invert] [--squelch N]\n";
}
} // namespace

// Exit codes: 0 when the work is done, 1 when encoding, decoding or file access throws, 2 for a
// mistake on the command line.
int main(int argc, char **argv)
{
    if (argc < 3) {
        usage();
        return 2;
    }
    const std::string mode = argv[1];
    const std::string path = argv[2];
    std::string text;
    int first_option = 3;
    if (mode == "encode") {
        if (argc < 4) {
            usage();
            return 2;
        }
        text = argv[3];
        first_option = 4;
    } else if (mode != "decode") {
        usage();
        return 2;
    }
    int rate = 48000, squelch = 4;
    // The default tones are 170 Hz apart (2295 - 2125), with mark the lower one.
    double baud = 45.45, mark = 2125, space = 2295, amplitude = 0.5;
    bool invert = false;
    // Either mode accepts the options of both; one that the mode does not use, such as --squelch
    // when encoding, is parsed and has no effect.
    for (int i = first_option; i < argc; ++i) {
        const std::string opt = argv[i];
        // Takes the argument after the option and moves i onto it, so the loop goes on with the
        // next option: for "--rate 8000" with --rate at index 4 it returns argv[5] and leaves i at
        // 5. When nothing follows, the program ends here with code 2.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage();
                std::exit(2);
            }
            return argv[++i];
        };
        // stoi and stod throw for text that does not start with a number and for a number out of
        // range.
        try {
            if (opt == "--rate")
                rate = std::stoi(value());
            else if (opt == "--baud")
                baud = std::stod(value());
            else if (opt == "--mark")
                mark = std::stod(value());
            else if (opt == "--space")
                space = std::stod(value());
            else if (opt == "--squelch")
                squelch = std::stoi(value());
            else if (opt == "--amplitude")
                amplitude = std::stod(value());
            else if (opt == "--invert")
                invert = true;
            else {
                usage();
                return 2;
            }
        } catch (const std::exception &) {
            std::cerr << "bad value for " << opt << "\n";
            return 2;
        }
    }
    try {
        if (mode == "encode") {
            const auto audio = ravelk::encode_text_audio(QString::fromUtf8(text.c_str()), rate, baud, mark, space,
                                                         invert, amplitude);
            ravelk::test::write_wav(path, audio, rate);
            return 0;
        }
        const auto wav = ravelk::test::read_wav(path);
        std::string out;
        // The sample rate comes from the WAV header, not from --rate. The callback collects the
        // characters, and they are printed only after the whole file has been fed, so a file that
        // cannot be read prints nothing on standard output.
        ravelk::RTTYDecoder decoder(wav.rate, baud, mark, space, invert, [&out](char c) { out += c; });
        decoder.sq_level = squelch;
        decoder.feed(wav.samples);
        std::cout << out;
        return 0;
    } catch (const std::exception &e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
