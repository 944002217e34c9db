// The UDP ADIF settings dialog over a real settings store, and the link
// sending with what the dialog saved to a loopback receiver.
#include "core/config.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/ui/prompts.h"
#include "links/udp_adif.h"
#include "links/ui/udp_adif_dialog.h"
#include "logbook/adif.h"
#include "support/qso_builder.h"
#include "support/test_support.h"

#include <QCheckBox>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkDatagram>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <gtest/gtest.h>

namespace ravelk {
namespace {

// Replaces the message boxes, which would wait for a user, with a list that the tests can inspect.
// Questions are answered with the flag that the caller passes in.
struct Recorder : Prompts {
    QStringList texts;
    void message(Kind, QWidget *, const QString &, const QString &text) override { texts << text; }
    bool question(QWidget *, const QString &, const QString &, bool yes) override { return yes; }
};

// Plays the part of the window that opens the dialog. Its store is a member and loads when the
// Owner is constructed, so the root must already point to the temporary folder by then.
struct Owner : udp_adif::UdpDialogOwner {
    ConfigStore store;
    QString status = tr("udp.disabled");
    ConfigStore &settings_store() override { return store; }
    QString udp_status() const override { return status; }
    void set_udp_status(const QString &text) override { status = text; }
};

struct UdpAdifDialogTest : ::testing::Test {
    QTemporaryDir dir;
    Recorder prompts_seen;
    // A pointer, because gtest constructs the fixture's members before it calls SetUp. A plain
    // member would load its store before the root is moved.
    std::unique_ptr<Owner> owner;
    void SetUp() override
    {
        paths::override_root(dir.path());
        set_prompts(&prompts_seen);
        owner = std::make_unique<Owner>();
    }
    // The fault, the prompts and the root are all global state. The prompts pointer refers to a
    // member of this fixture and would dangle in the next test if it were not cleared.
    void TearDown() override
    {
        ConfigStore::set_write_fault_for_tests({});
        set_prompts(nullptr);
        paths::override_root({});
    }
    // Builds a new store so that the result comes from the files and not from the owner's memory.
    // Without a stored section it returns null.
    Json saved() const { return ConfigStore().data.value("udp_adif", Json()); }
};

TEST_F(UdpAdifDialogTest, SavesTheCheckedValuesOrStaysOpen)
{
    struct Case {
        const char *label;
        bool on;
        QString host;
        int port;
        Json stored;         // null: refused
        const char *warning; // catalogue key shown when refused
    };
    const Case cases[] = {
        {"IPv6 in its short form", true, "::0001", 2236, {{"enabled", true}, {"host", "::1"}, {"port", 2236}}, ""},
        {"blanks around an IPv4 address", false, " 10.0.0.5 ", 65535,
         {{"enabled", false}, {"host", "10.0.0.5"}, {"port", 65535}}, ""},
        {"host name", true, "localhost", 2236, Json(), "udp.bad_ip"},
        {"empty host", true, "", 2236, Json(), "udp.bad_ip"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        prompts_seen.texts.clear();
        const Json before = saved();
        udp_adif::UdpAdifDialog dialog(*owner);
        // Shown without a modal loop, so the test keeps control and can later tell an open dialog
        // from a closed one.
        dialog.show();
        dialog.enabled_box()->setChecked(c.on);
        dialog.host_field()->setText(c.host);
        dialog.port_field()->setValue(c.port);
        dialog.save();
        if (c.stored.is_null()) {
            EXPECT_EQ(prompts_seen.texts, QStringList{tr(c.warning)});
            EXPECT_TRUE(dialog.isVisible()) << "stays open";
            // The file must still hold what it held before the attempt, so a refusal may not write
            // part of the input.
            EXPECT_EQ(saved(), before);
        } else {
            EXPECT_TRUE(prompts_seen.texts.isEmpty());
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            EXPECT_EQ(saved(), c.stored);
            // A successful save also resets the owner's status, to idle or disabled according to
            // the box.
            EXPECT_EQ(owner->status, tr(c.on ? "udp.idle" : "udp.disabled"));
        }
    }
}

TEST_F(UdpAdifDialogTest, StatusColourFollowsTheStoredSection)
{
    udp_adif::UdpAdifDialog dialog(*owner);
    EXPECT_FALSE(dialog.enabled_box()->isChecked());
    EXPECT_EQ(dialog.host_field()->text(), "127.0.0.1");
    EXPECT_EQ(dialog.port_field()->value(), 2236);
    EXPECT_TRUE(dialog.status_label()->styleSheet().contains("#777777"));
    EXPECT_EQ(dialog.status_label()->text(), tr("udp.disabled"));

    // Changing the store does not touch the dialog's fields. They and the status label follow only
    // when reload() is called.
    owner->store.data["udp_adif"] = Json{{"enabled", true}, {"host", "192.168.1.2"}, {"port", 2333}};
    owner->status = "UDP sent";
    dialog.reload();
    EXPECT_TRUE(dialog.enabled_box()->isChecked());
    EXPECT_EQ(dialog.host_field()->text(), "192.168.1.2");
    EXPECT_EQ(dialog.port_field()->value(), 2333);
    EXPECT_TRUE(dialog.status_label()->styleSheet().contains("#168aad"));
    EXPECT_EQ(dialog.status_label()->text(), "UDP sent");

    // A stored section that does not pass shows the defaults.
    owner->store.data["udp_adif"] = Json{{"enabled", true}, {"host", "localhost"}, {"port", 2333}};
    // The fallback covers the whole section: the bad host also discards enabled and port 2333,
    // although both would pass on their own.
    dialog.reload();
    EXPECT_FALSE(dialog.enabled_box()->isChecked());
    EXPECT_EQ(dialog.host_field()->text(), "127.0.0.1");
    EXPECT_EQ(dialog.port_field()->value(), 2236);
}

TEST_F(UdpAdifDialogTest, FailedSavePutsThePreviousSectionBack)
{
    owner->store.data["udp_adif"] = Json{{"enabled", false}, {"host", "127.0.0.1"}, {"port", 2236}};
    // Stores a good section first, so there is a known previous state to return to. The fault is
    // installed only later, since it would make this save fail as well.
    owner->store.save();
    udp_adif::UdpAdifDialog dialog(*owner);
    dialog.show();
    dialog.enabled_box()->setChecked(true);
    dialog.port_field()->setValue(4000);
    // The hook throws in place of a full disk. Its text must reach the user as it is, without
    // translation.
    ConfigStore::set_write_fault_for_tests([](const QString &) { throw IoError("No space left on device"); });
    dialog.save();
    EXPECT_EQ(prompts_seen.texts, QStringList{"No space left on device"});
    EXPECT_TRUE(dialog.isVisible());
    // The dialog has to change the store's data before saving, so after a failure the old values
    // must be put back in memory. Otherwise a later save of anything else would write port 4000.
    EXPECT_EQ(owner->store.data["udp_adif"]["port"], 2236);
    EXPECT_EQ(owner->store.data["udp_adif"]["enabled"], false);
    EXPECT_EQ(owner->status, tr("udp.disabled"));
}

TEST_F(UdpAdifDialogTest, WhatTheDialogSavesIsWhatTheLinkSends)
{
    QUdpSocket receiver;
    ASSERT_TRUE(receiver.bind(QHostAddress::LocalHost, 0));
    udp_adif::UdpAdifDialog dialog(*owner);
    // The round with the link on comes first, so the second round shows that switching off stops a
    // link that was sending.
    for (bool on : {true, false}) {
        SCOPED_TRACE(on ? "on" : "off");
        dialog.enabled_box()->setChecked(on);
        dialog.host_field()->setText("127.0.0.1");
        dialog.port_field()->setValue(receiver.localPort());
        dialog.save();
        // The options come from the owner's store and not from the dialog, which ties the saved
        // form of the section to what the sender accepts.
        const auto target =
            udp_adif::send_qso(test::make_qso("JA1ZZ").record(), owner->store.data["udp_adif"]);
        EXPECT_EQ(target.has_value(), on);
        QList<QByteArray> got;
        // With the link on, waiting ends at the first datagram and 3000 ms is only the upper
        // limit. With it off nothing should arrive, so the full 300 ms pass before the empty list
        // means anything.
        test::wait_until(
            [&] {
                while (receiver.hasPendingDatagrams())
                    got << receiver.receiveDatagram().data();
                return !got.isEmpty();
            },
            on ? 3000 : 300);
        EXPECT_EQ(got, on ? QList<QByteArray>{udp_adif::payload(test::make_qso("JA1ZZ").record())}
                          : QList<QByteArray>{});
    }
}

} // namespace
} // namespace ravelk
