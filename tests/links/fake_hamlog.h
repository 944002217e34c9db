#pragma once
// A HAMLOG stand-in behind the link's window-message interface: it reads
// each copy-data request the way HAMLOG's input window does (command word,
// CP932 payload with its NUL), keeps the 14 input fields, answers reads
// through the link's reply procedure, and misbehaves on request.
#include "core/cp932.h"
#include "links/hamlog_link.h"

#include <QFile>
#include <functional>
#include <memory>
#include <vector>

namespace ravelk::test {

struct FakeHamlog {
    // -- the state of HAMLOG's input window and log --
    QStringList fields = QStringList(14, QString());
    std::vector<QStringList> saved;
    QString title = QStringLiteral("Turbo HAMLOG/Win");

    // -- fault knobs --
    bool alive = true;                 // false: HAMLOG has closed
    bool respond = true;               // false: every call times out
    std::uint32_t refuse_command = 0;  // this command word answers 0
    bool two_digit_rst = false;        // RST fields keep only the first two digits
    bool four_digit_year = false;      // the date reads back as yyyy/MM/dd
    bool pad_frequency = false;        // the frequency reads back with a trailing zero
    bool fill_on_enter = true;         // Enter processing fills date, time and RST itself
    QString save_check_reply;          // reply to the save check (blank: saved)
    bool reply_from_other = false;     // replies come from another window

    // -- what happened --
    struct Request {
        std::uint32_t dw_data;
        QByteArray data;
    };
    std::vector<Request> requests;
    int opened = 0;
    QString journal;                   // path to look at when HAMLOG's input first changes
    QByteArray journal_at_first_change;
    bool changed = false;

    // The link's factory, opening channels onto this HAMLOG.
    hamlog_link::TransportFactory factory();

    // Requests that change HAMLOG's input or log (all but the reads).
    int changing_requests() const
    {
        int n = 0;
        for (const Request &r : requests)
            if (!(r.dw_data & hamlog_link::THW_APPLIHWND))
                ++n;
        return n;
    }
};

class FakeHamlogChannel : public hamlog_link::WindowMessages {
public:
    explicit FakeHamlogChannel(FakeHamlog &h) : h_(h) {}
    QString title() const override { return h_.title; }
    bool target_alive() const override { return h_.alive; }

    std::optional<long long> send_copy_data(std::uint32_t dw_data, const QByteArray &data,
                                            hamlog_link::ReplySink &sink) override
    {
        h_.requests.push_back({dw_data, data});
        if (!h_.respond)
            return std::nullopt;
        if (dw_data == h_.refuse_command)
            return 0;
        const bool reply = dw_data & hamlog_link::THW_APPLIHWND;
        const std::uint32_t command =
            dw_data & ~(hamlog_link::THW_APPLIHWND | hamlog_link::THW_SHUUSEI_WIN | hamlog_link::THW_ENTER
                        | hamlog_link::THW_SAVEBOX_OFF);
        // The payload is CP932 text closed by one NUL.
        QString text;
        if (!data.isEmpty()) {
            if (!data.endsWith('\0'))
                return 0;
            text = cp932::decode(data.left(data.size() - 1));
        }
        if (!reply && !h_.changed) {
            h_.changed = true;
            QFile file(h_.journal);
            if (file.open(QIODevice::ReadOnly))
                h_.journal_at_first_change = file.readAll();
        }
        if (reply && command == 115)
            return answer(sink, input_text());
        if (reply && command == 101)
            return answer(sink, h_.save_check_reply);
        if (command == 1 && (dw_data & hamlog_link::THW_ENTER)) {
            h_.fields[0] = text;
            if (h_.fill_on_enter) {
                h_.fields[1] = QStringLiteral("99/01/01");
                h_.fields[2] = QStringLiteral("00:00J");
                h_.fields[3] = h_.fields[4] = QStringLiteral("59");
            }
            return 1;
        }
        if (command >= 2 && command <= 14 && !(command >= 8 && command <= 12)) {
            QString value = text;
            if (h_.two_digit_rst && (command == 4 || command == 5))
                value = value.left(2);
            if (command == 2 && h_.four_digit_year && value.size() == 8)
                value = QStringLiteral("20") + value;
            if (command == 6 && h_.pad_frequency)
                value += QStringLiteral("0");
            h_.fields[command - 1] = value;
            return 1;
        }
        if (command == 18 && (dw_data & hamlog_link::THW_SAVEBOX_OFF)) {
            h_.saved.push_back(h_.fields);
            h_.fields = QStringList(14, QString());
            return 1;
        }
        return 0;
    }

private:
    QString input_text() const { return QStringLiteral("\r\n") + h_.fields.join(QStringLiteral("\r\n")); }
    long long answer(hamlog_link::ReplySink &sink, const QString &text)
    {
        QByteArray bytes = *cp932::encode(text);
        bytes.append('\0');
        const auto decision = sink.copy_data(!h_.reply_from_other, true, 0, bytes);
        return decision.handled ? 1 : 0;
    }
    FakeHamlog &h_;
};

inline hamlog_link::TransportFactory FakeHamlog::factory()
{
    return [this]() -> std::unique_ptr<hamlog_link::WindowMessages> {
        ++opened;
        return std::make_unique<FakeHamlogChannel>(*this);
    };
}

} // namespace ravelk::test
