// An ADIF file written by this program, read by an independent ADIF parser
// (adif-parser-ts under node), gives the same fields as our own reader.
#include "core/json.h"
#include "logbook/adif.h"
#include "logbook/logbook_support.h"
#include "support/qso_builder.h"
#include "support/test_support.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace ravelk;

TEST(OutsideReader, ReadsWhatWeWriteToTheSameFields)
{
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty())
        GTEST_SKIP() << "node is not installed";
    ravelk::test::ScratchRoot root;
    ADIFLog log(root.path("logdata"));

    // The outside reader counts UTF-16 units: its values stay in the BMP.
    std::vector<QSORecord> qsos;
    const char *calls[] = {"qx1abc", "QX2DEF/P", "QX3GHI"};
    for (int i = 0; i < 3; ++i) {
        // The rows differ so that each covers another edge. Frequencies step by 7 MHz (7.045,
        // 14.045, 21.045) and sent numbers run 001 to 003. Row 0 carries non-ASCII text and a
        // literal <EOR> inside a value, which a reader must take by length and not as the end of
        // the record. Row 1 has an empty report and row 2 an empty received exchange.
        const QSORecord q = ravelk::test::make_qso(QString::fromUtf8(calls[i]))
                                .at(ravelk::test::utc_at(2024, 1, 2 + i, 3, 4, 5))
                                .freq(std::int64_t(7'045'000) + i * 7'000'000)
                                .rst(i == 1 ? QString() : QStringLiteral("599"), QStringLiteral("599"))
                                .sent(QStringLiteral("%1").arg(i + 1, 3, 10, QChar('0')))
                                .rcvd(i == 0   ? QString::fromUtf8("東京都 <EOR> 12")
                                      : i == 1 ? QStringLiteral("25")
                                               : QString())
                                .station(QStringLiteral("jx1own"));
        log.append(q);
        qsos.push_back(q);
    }
    // The days run from 2 to 4 January 2024, so all three records share one monthly file.
    const QString file = root.path("logdata/202401.adi");
    QProcess p;
    p.start(node, {ravelk::test::source_dir() + "/tests/logbook/outside_reader/read_adif.js", file});
    ASSERT_TRUE(p.waitForFinished(30000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const Json outside = Json::parse(p.readAllStandardOutput().toStdString());
    ASSERT_TRUE(outside.is_array());

    const QByteArray bytes = ravelk::test::read_file(file);
    const auto spans = record_spans(QString::fromUtf8(bytes));
    // Both counts are asserted before the loop because it indexes outside and qsos by the position
    // in spans.
    ASSERT_EQ(outside.size(), spans.size());
    ASSERT_EQ(spans.size(), 3u);
    for (size_t i = 0; i < spans.size(); ++i) {
        // Our field names are lowered to match the outside reader's keys. Values are compared as
        // they stand.
        Json ours = Json::object();
        for (const AdifToken &t : spans[i].tokens)
            ours[t.name.toLower().toStdString()] = t.value.toStdString();
        Json theirs = Json::object();
        for (auto it = outside[i].begin(); it != outside[i].end(); ++it)
            theirs[it.key()] = it.value();
        // An empty diff means that no field is missing, extra or changed on either side.
        EXPECT_EQ(Json::diff(ours, theirs), Json::array()) << i << ": " << ours.dump() << " vs " << theirs.dump();
        // The first call was given as "qx1abc", so this row shows that the file holds the call in
        // upper case.
        EXPECT_EQ(theirs["call"], qsos[i].call.toUpper().toStdString());
    }
    EXPECT_EQ(outside[0]["srx_string"], "東京都 <EOR> 12");
    EXPECT_EQ(outside[0]["freq"], "7.045");
    EXPECT_EQ(outside[1]["band"], "20m");
    EXPECT_EQ(outside[1]["rst_sent"], "");
}
