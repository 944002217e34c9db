// The settings dialog over a real settings store: what Save writes and when
// it refuses, Cancel, the profile tabs, the transmit-method switch, the
// audio saves and the hold test's release on deactivation.
#include "core/config.h"
#include "core/diagnostics.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/ui/prompts.h"
#include "modem/audio_engine.h"
#include "modem/ui/secondary_audio_dialog.h"
#include "platform/serial_port.h"
#include "rig/civ_sim.h"
#include "rig/keying_fixture.h"
#include "settings/connection_test.h"
#include "settings/ptt_hold_test.h"
#include "settings/radio_rules.h"
#include "settings/save_checks.h"
#include "settings/settings_host.h"
#include "settings/ui/advanced_page.h"
#include "settings/ui/audio_pages.h"
#include "settings/ui/external_page.h"
#include "settings/ui/fsk_page.h"
#include "settings/ui/general_page.h"
#include "settings/ui/profile_audio_notice.h"
#include "settings/ui/radio_page.h"
#include "settings/ui/settings_dialog.h"
#include "support/test_support.h"
#include "support/ui_text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <gtest/gtest.h>

using ravelk::test::ui_text;
using ravelk::test::ui_text_beginning;

namespace ravelk::settings {
namespace {

struct Message {
    QString title;
    QString text;
};

// Takes the place of the message boxes. Messages and questions are recorded, and a question is
// answered at once with the preset answer, so no modal box can stop a test.
class RecordingPrompts : public Prompts {
public:
    void message(Kind, QWidget *, const QString &title, const QString &text) override { messages.push_back({title, text}); }
    bool question(QWidget *, const QString &, const QString &text, bool) override
    {
        questions << text;
        return answer;
    }
    std::vector<Message> messages;
    QStringList questions;
    bool answer = true;
};

// A main window that is not connected but has a real audio engine, so tests can read the gains and
// settings the dialog hands over. Tests set connecting_ and callsign to change the situation, and
// restarts counts the requests to reopen the audio input.
class FakeHost : public SettingsHost {
public:
    explicit FakeHost(ConfigStore &s) : store_(s) {}
    ConfigStore &store() override { return store_; }
    std::shared_ptr<AudioEngine> engine() override { return engine_; }
    std::shared_ptr<CIVController> controller() override { return nullptr; }
    bool connected() const override { return false; }
    bool connecting() const override { return connecting_; }
    bool antenna_tuning() const override { return false; }
    bool auto_cq_active() const override { return false; }
    bool transmitting() const override { return false; }
    int rx_level_value() const override { return 42; }
    double level_display_percent() const override { return 0; }
    std::optional<int> level_display_band() const override { return std::nullopt; }
    std::optional<QString> callsign_text() const override { return callsign; }
    void restart_audio_input() override { ++restarts; }

    ConfigStore &store_;
    std::shared_ptr<AudioEngine> engine_ = std::make_shared<AudioEngine>();
    bool connecting_ = false;
    // Left unset it offers no callsign. A test gives it a value to act as text typed in the main
    // window.
    std::optional<QString> callsign;
    int restarts = 0;
};

Json device(const std::string &id, const std::string &name, const std::string &kind)
{
    return Json::object({{"backend", "alsa"}, {"id", id}, {"kind", kind}, {"name", name}});
}

// Two devices per kind, for "output" the pairs output1 "Line output" and output2 "USB CODEC".
// Tests pick by name, and the id decides whether two settings mean the same device.
std::vector<std::pair<Json, QString>> fake_devices(const QString &kind)
{
    const std::string k = kind.toStdString();
    return {{device(k + "1", "Line " + k, k), "Line " + kind}, {device(k + "2", "USB CODEC", k), "USB CODEC"}};
}

// Gives each test its own root folder, store, host and dialog. A test calls make_store() first and
// open() next, because the dialog works on the host and the host on the store. Calling open()
// again starts a new dialog over the same live store.
class SettingsDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Comes before any store is built, so that the configuration file lies in the temporary
        // folder.
        paths::override_root(dir.path());
        diagnostics::configure(dir.filePath(QStringLiteral("var/diagnostics")));
        set_settings_checks({});
        set_prompts(&prompts_);
    }
    void TearDown() override
    {
        // The host holds a reference to the store and the dialog one to the host, so they go from
        // the outside in.
        dialog.reset();
        host.reset();
        store.reset();
        set_prompts(nullptr);
        // Cleared here as well, because a failed ASSERT can leave a test before it removes the
        // fault itself.
        ConfigStore::set_write_fault_for_tests({});
        paths::override_root({});
    }
    // A store whose file holds `profiles` (names), `active` mirrored.
    void make_store(const QStringList &names = {"Profile1"}, int active = 0)
    {
        // The first store supplies a default profile and writes the file. The second reads it
        // back, so that tests start from what loading produces and not from hand-edited memory.
        store = std::make_unique<ConfigStore>();
        Json record = store->data["profiles"][0];
        store->data["profiles"] = Json::array();
        for (const QString &n : names) {
            record["name"] = n.toStdString();
            store->data["profiles"].push_back(record);
        }
        store->data["active_profile"] = active;
        store->save();
        store = std::make_unique<ConfigStore>();
        host = std::make_unique<FakeHost>(*store);
    }
    void open()
    {
        dialog = std::make_unique<SettingsDialog>(*host, nullptr, fake_devices);
        // Confirmations take this route and not Prompts::question, so it is led to the same answer
        // and the same list of questions.
        dialog->ask = [this](const QString &, const QString &text, const QString &, const QString &) {
            prompts_.questions << text;
            return prompts_.answer;
        };
    }
    // The raw bytes of the file, so a comparison also notices a changed key order or number
    // format.
    QByteArray file() const { return test::read_file(store->config_path()); }
    QString last_message() const { return prompts_.messages.empty() ? QString() : prompts_.messages.back().text; }
    // Selects by the item's data and not its label, so the wording in the list does not matter.
    void choose_model(const QString &model) { select_data(dialog->radio->rig, model); }

    QTemporaryDir dir;
    RecordingPrompts prompts_;
    std::unique_ptr<ConfigStore> store;
    std::unique_ptr<FakeHost> host;
    std::unique_ptr<SettingsDialog> dialog;
};

TEST_F(SettingsDialogTest, SavingWithoutChangesWritesTheFileAsTheStoreWritesIt)
{
    // The second profile is active, so a save that wrote the shown values to the wrong profile or
    // reset the active index would change the file.
    make_store({"Home", "Contest"}, 1);
    const QByteArray before = file();
    open();
    dialog->_save();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_TRUE(prompts_.messages.empty()) << last_message().toStdString();
    EXPECT_EQ(file(), before);
}

TEST_F(SettingsDialogTest, CancelWritesNothingAndRestoresTheLiveGain)
{
    make_store({"Home", "Contest"}, 0);
    const QByteArray before = file();
    // A deep copy of the live settings. Cancel has to leave both this and the file untouched.
    const Json data = store->data;
    open();
    dialog->general->my_call->setText("JA1ZZZ");
    dialog->_add_profile();
    dialog->audio_in->rx_gain->setValue(120);  // not the active profile any more: no live change
    dialog->profile_tabs->setCurrentIndex(0);
    dialog->audio_in->rx_gain->setValue(150);
    // The slider counts in percent, so 150 becomes a factor of 1.5. It reaches the engine at once
    // because the active profile is shown again.
    EXPECT_DOUBLE_EQ(host->engine_->rx_gain(), 1.5);
    dialog->reject();
    EXPECT_EQ(file(), before);
    EXPECT_EQ(store->data, data);
    // 0.5 is the stored gain. Leaving by Cancel has to undo the live change in the engine, not
    // just drop the edited value.
    EXPECT_DOUBLE_EQ(host->engine_->rx_gain(), 0.5);
}

TEST_F(SettingsDialogTest, ProfilesAreAddedRenamedAndDeletedOnlyAtSave)
{
    make_store({"P1", "P2", "P3", "P4", "P5"}, 4);
    open();
    EXPECT_EQ(dialog->profile_tabs->currentIndex(), 4);
    // Shows P3, which is neither the first nor the active profile and so may be deleted.
    dialog->profile_tabs->setCurrentIndex(2);
    EXPECT_EQ(dialog->model.profile_index, 2);
    prompts_.answer = true;
    dialog->_delete_profile();
    // Removing index 2 moves P5 from 4 to 3, and the active index has to follow it. Otherwise it
    // would point past the four profiles that are left.
    EXPECT_EQ(dialog->model.active_profile_index, 3);
    EXPECT_EQ(dialog->profile_tabs->count(), 4);
    EXPECT_EQ(dialog->profile_tabs->currentIndex(), 0);
    EXPECT_EQ(store->data["profiles"].size(), 5u);  // nothing stored yet

    dialog->_add_profile();
    EXPECT_EQ(dialog->profile_tabs->count(), 5);
    EXPECT_EQ(dialog->model.profile_index, 4);
    // The new name is the first free one and not the position: four profiles remain, named P1, P2,
    // P4 and P5, so "Profile1" is still free.
    EXPECT_EQ(dialog->general->profile_name_edit->text(), "Profile1");
    dialog->_add_profile();
    EXPECT_EQ(dialog->profile_tabs->count(), 6);
    dialog->_add_profile();  // the seventh
    EXPECT_EQ(last_message(), ui_text(u"Up to 6 profiles."));
    EXPECT_EQ(dialog->profile_tabs->count(), 6);

    // The edit goes to the profile now shown, the sixth, at index 5.
    dialog->general->profile_name_edit->setText("Field");
    dialog->_save();
    ASSERT_EQ(dialog->result(), QDialog::Accepted);
    // A new store reads the file itself. The order is now P1, P2, P4, P5, Profile1, Field, which
    // puts P5 at 3 and Field at 5.
    ConfigStore reread;
    EXPECT_EQ(reread.data["active_profile"], 3);
    EXPECT_EQ(reread.data["profiles"][3]["name"], "P5");
    EXPECT_EQ(reread.data["profiles"][5]["name"], "Field");
    EXPECT_EQ(reread.data["profiles"].size(), 6u);
}

TEST_F(SettingsDialogTest, TheFirstAndTheActiveProfileCannotBeDeleted)
{
    make_store({"P1", "P2"}, 1);
    open();
    // Index 0 is not active here, so this refusal can only come from the rule for the first
    // profile. Index 1 below meets the rule for the active one.
    dialog->profile_tabs->setCurrentIndex(0);
    dialog->_delete_profile();
    EXPECT_EQ(last_message(), ui_text(u"The first profile cannot be deleted."));
    dialog->profile_tabs->setCurrentIndex(1);
    dialog->_delete_profile();
    EXPECT_EQ(last_message(),
              ui_text(u"This profile is active. Select another profile in the main window first."));
    EXPECT_EQ(dialog->model.count(), 2);
}

TEST_F(SettingsDialogTest, ADuplicateNameKeepsTheShownProfile)
{
    make_store({"Profile1", "Profile2"}, 0);
    open();
    // Differs from the other name only in case, which still counts as a duplicate. The check runs
    // when the operator tries to leave the profile, and the tab selection goes back to where it
    // was.
    dialog->general->profile_name_edit->setText("profile2");
    dialog->profile_tabs->setCurrentIndex(1);
    EXPECT_EQ(dialog->profile_tabs->currentIndex(), 0);
    EXPECT_EQ(last_message(), ui_text(u"A profile with this name already exists."));
    // Save applies the same rule and stops on the General tab, where the name can be corrected.
    dialog->_save();
    EXPECT_NE(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(dialog->tabs->currentIndex(), GeneralTab);
}

TEST_F(SettingsDialogTest, SaveBringsTheOperatorToTheTabOfTheFirstProblem)
{
    make_store();
    open();
    choose_model("IC-7300");
    // The radio is told to use external PTT while external control is off. The two tabs contradict
    // each other, and the error leads to the one where it can be put right.
    dialog->radio->ptt->setCurrentIndex(dialog->radio->ptt->findData(EXTERNAL_PTT));
    const QByteArray before = file();
    // Counts before_save, which must not go out when a check fails, because listeners take it as
    // the sign that writing follows.
    int saves = 0;
    QObject::connect(dialog.get(), &SettingsDialog::before_save, [&] { ++saves; });
    dialog->_save();
    EXPECT_EQ(last_message(), ui_text(u"Enable radio PTT control in External control settings."));
    EXPECT_EQ(prompts_.messages.back().title, ui_text(u"External control"));
    EXPECT_EQ(dialog->tabs->currentIndex(), ExternalTab);
    EXPECT_EQ(saves, 0);
    EXPECT_EQ(file(), before);

    // A bad CI-V address: the Radio tab.
    dialog->radio->ptt->setCurrentIndex(0);
    dialog->radio->civ_addr->setEditText("XZ");
    dialog->_save();
    EXPECT_EQ(last_message(), ui_text(u"Enter the CI-V address in hexadecimal."));
    EXPECT_EQ(dialog->tabs->currentIndex(), RadioTab);

    // Another FSK profile with no keying port blocks the save too.
    dialog->radio->civ_addr->setEditText("94");
    store->data["profiles"].push_back(store->data["profiles"][0]);
    // The reference is taken after push_back, which may move the array's elements and leave an
    // earlier reference dangling.
    Json &fsk = store->data["profiles"][1];
    fsk["name"] = "FSK";
    fsk["radio"]["model"] = "IC-7600";
    fsk["radio"]["civ_address"] = "7A";
    fsk["radio"]["tx_method"] = "fsk";
    fsk["fsk"]["port"] = "";
    // The open dialog works on the profiles it took at opening, so a profile added to the store
    // needs a new dialog.
    dialog.reset();
    open();
    choose_model("IC-7300");
    dialog->_save();
    EXPECT_EQ(last_message(), tr("fsk.port_note"));
    // Save checks the profiles that are not shown as well, and switches to the faulty one so that
    // the message and the visible tab belong together.
    EXPECT_EQ(dialog->model.profile_index, 1);
    EXPECT_EQ(dialog->tabs->tabText(dialog->tabs->currentIndex()), tr("fsk.output"));
    EXPECT_EQ(saves, 0);
}

TEST_F(SettingsDialogTest, AProfileWithoutARadioSavesAndTheCallsignRuleHolds)
{
    make_store({"Home", "Other"}, 0);
    // The callsign field in the dialog is left alone, so the main window's newer text wins. It is
    // stored without the blank and in capitals, as JA1NEW.
    host->callsign = QStringLiteral("ja1 new");  // typed in the main window meanwhile
    open();
    int saves = 0;
    QObject::connect(dialog.get(), &SettingsDialog::before_save, [&] { ++saves; });
    dialog->_save();
    ASSERT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(store->data["station_callsign"], "JA1NEW");

    // Edited in the dialog: the dialog's value.
    open();
    // The host still offers "ja1 new", but a field edited in the dialog takes precedence. The
    // result goes both to the top level and to the active profile.
    dialog->general->my_call->setText("jq2abc");
    dialog->_save();
    EXPECT_EQ(store->data["station_callsign"], "JQ2ABC");
    EXPECT_EQ(store->data["profiles"][0]["station_callsign"], "JQ2ABC");
}

TEST_F(SettingsDialogTest, AFailedWriteIsShownAndLeavesTheStoreAsItWas)
{
    make_store();
    const Json data = store->data;
    open();
    dialog->general->qth->setText("Sapporo");
    // Throws at the moment of writing, after the checks have passed. That is the point where the
    // new values might already stand in memory.
    ConfigStore::set_write_fault_for_tests([](const QString &) { throw IoError(QStringLiteral("disk full")); });
    dialog->_save();
    ConfigStore::set_write_fault_for_tests({});
    EXPECT_NE(dialog->result(), QDialog::Accepted);
    ASSERT_FALSE(prompts_.messages.empty());
    EXPECT_EQ(last_message(), "disk full");
    // The live settings must be back as they were. Otherwise the program would run on values that
    // the file does not hold.
    EXPECT_EQ(store->data, data);
    // The operator may try again.
    dialog->_save();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(store->data["station"]["qth"], "Sapporo");
}

TEST_F(SettingsDialogTest, ASpanChangedFromTheViewMenuMeanwhileIsNotPutBack)
{
    make_store();
    open();
    // Changes the live settings only. The dialog read the old span when it opened, and since its
    // own control was not touched, Save has to keep the newer value.
    store->data["advanced"]["spectrum_width_hz"] = 3000;  // the View menu, dialog open
    dialog->_save();
    ASSERT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(ConfigStore().data["advanced"]["spectrum_width_hz"], 3000);
}

TEST_F(SettingsDialogTest, TheRadioTabFollowsTheModel)
{
    make_store();
    open();
    RadioPage *r = dialog->radio;
    choose_model("IC-7300");
    EXPECT_EQ(r->civ_addr->currentText(), "94");
    EXPECT_EQ(r->ptt->currentText(), "CI-V");
    // The number of PTT choices depends on the model: four here, and a single one for the IC-706
    // below, where switching the data mode automatically is off too.
    EXPECT_EQ(r->ptt->count(), 4);
    EXPECT_FALSE(r->auto_usb_input->isHidden());
    choose_model("IC-706");
    EXPECT_EQ(r->civ_addr->currentText(), "48");
    EXPECT_EQ(r->ptt->count(), 1);
    EXPECT_FALSE(r->auto_mode->isChecked());
    EXPECT_TRUE(r->port_note->styleSheet().contains("#075aa6"));
    choose_model("FT-891");
    // With a CAT radio the CI-V address has no use and is hidden, and the speed label and list
    // change to the CAT ones.
    EXPECT_TRUE(r->civ_addr->isHidden());
    EXPECT_TRUE(r->cat_note->isHidden());
    EXPECT_EQ(r->baud_label->text(), ui_text(u"CAT speed"));
    EXPECT_EQ(r->baud->count(), 5);
    choose_model("FTX-1");
    EXPECT_EQ(r->stopbits->currentData().toInt(), 1);
    choose_model(MANUAL_MODEL);
    // With no radio control there is nothing to open, so the port and speed are switched off
    // rather than hidden.
    EXPECT_FALSE(r->com->isEnabled());
    EXPECT_FALSE(r->baud->isEnabled());
    EXPECT_EQ(r->port_note->text(), tr("v117.manual_note"));
}

TEST_F(SettingsDialogTest, AMissingStoredPortIsShownAsDisconnected)
{
    make_store();
    // Set in memory only. The dialog reads the live store, so no save is needed before opening.
    store->data["radio"]["com_port"] = "COM9";
    open();
    EXPECT_EQ(dialog->radio->com->currentText(), "COM9 " + ui_text(u"(Disconnected)"));
    // The remark belongs to the label alone. The item's data stays "COM9", so saving with the
    // radio unplugged does not write the remark into the settings.
    EXPECT_EQ(dialog->radio->com->currentData().toString(), "COM9");
}

TEST_F(SettingsDialogTest, PortsOutsideTheScanAreListedOrTypedAndCheckedAtSave)
{
    // Two pseudo-terminals stand for ports the scan does not see: one behind
    // a stable link, one typed.
    test::Pty linked;
    test::Pty typed;
    QTemporaryDir by_id;
    ASSERT_TRUE(by_id.isValid());
    const QString link = by_id.filePath(QStringLiteral("usb-Radio_Adapter_0001-if00-port0"));
    ASSERT_TRUE(QFile::link(QString::fromStdString(linked.path()), link));
    // A link whose target does not exist, as an unplugged adapter could leave behind. It must not
    // be offered in the list.
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("unplugged")), by_id.filePath(QStringLiteral("usb-stale"))));
    platform::SerialPort::set_link_folder(by_id.path().toStdString());
    // The link folder is process-wide. The destructor resets it on each way out, including a
    // failed ASSERT, and runs before by_id removes the folder, because it was declared later.
    struct Reset {
        ~Reset() { platform::SerialPort::set_link_folder({}); }
    } reset;
    const QString typed_path = QString::fromStdString(typed.path());

    make_store();
    // A stored port the scan misses but which is there shows as itself.
    store->data["external"]["com_port"] = typed.path();
    open();
    RadioPage *r = dialog->radio;
    choose_model("IC-7300");
    EXPECT_EQ(dialog->external->port->currentText(), typed_path);
    EXPECT_EQ(dialog->external->values()["com_port"], typed.path());
    // The item's data is the link's own path, while its text shows the link and the device behind
    // it.
    const int at = r->com->findData(link);
    ASSERT_GE(at, 0);
    EXPECT_EQ(r->com->itemText(at), link + QStringLiteral(" — ") + QString::fromStdString(linked.path()));
    EXPECT_EQ(r->com->findData(by_id.filePath(QStringLiteral("usb-stale"))), -1);
    EXPECT_GE(dialog->external->port->findData(link), 0);
    // Choosing the link keeps the link, not the device it leads to.
    r->com->setCurrentIndex(at);
    EXPECT_EQ(dialog->_radio_values()["com_port"], link.toStdString());

    // Typed names that are no device are refused at Save, on their tab.
    const QString missing = dir.filePath(QStringLiteral("ttyNONE"));
    // Each case types a bad name into one box. external_on is false for the radio cases, so that
    // only the radio port can be the reason for the refusal.
    struct Case {
        const char *what;
        QComboBox *box;
        bool external_on;
        QString text;
        QString message;
        int tab;
    } cases[] = {
        {"radio, missing", r->com, false, missing,
         ui_text(u"COM port {port} not found. Check the device path.").replace("{port}", missing), RadioTab},
        {"radio, a folder", r->com, false, dir.path(),
         ui_text(u"{port} is not a serial port device.").replace("{port}", dir.path()), RadioTab},
        {"external, missing", dialog->external->port, true, missing,
         ui_text(u"COM port {port} not found. Check the device path.").replace("{port}", missing),
         ExternalTab},
    };
    const QByteArray before = file();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Puts a good radio port back first, so in the external case the external port is the one
        // thing wrong.
        r->com->setCurrentIndex(at);
        dialog->external->enabled->setChecked(c.external_on);
        // Starts from a tab that no case expects, so that a missing jump to the faulty tab is
        // noticed.
        dialog->tabs->setCurrentIndex(GeneralTab);
        // setEditText() changes the text but not the selected item. Save must go by what is typed
        // and not by the data of the item chosen before.
        c.box->setEditText(c.text);
        dialog->_save();
        EXPECT_NE(dialog->result(), QDialog::Accepted);
        EXPECT_EQ(last_message(), c.message);
        EXPECT_EQ(dialog->tabs->currentIndex(), c.tab);
        EXPECT_EQ(file(), before);
        // Selecting an item also replaces the typed text, which clears this case's bad name before
        // the next round.
        c.box->setCurrentIndex(0);
    }
    // Nor does another profile take them on.
    r->com->setEditText(missing);
    // Adding a profile first takes over the shown page, and the bad port stops it there. The count
    // of 1 shows that no half-made profile stays behind.
    dialog->_add_profile();
    EXPECT_EQ(dialog->profile_tabs->count(), 1);
    EXPECT_EQ(last_message(),
              ui_text(u"COM port {port} not found. Check the device path.").replace("{port}", missing));

    // A device typed with blanks around is stored as typed, without them.
    dialog->external->enabled->setChecked(false);
    r->com->setEditText(QStringLiteral("  ") + typed_path + QStringLiteral(" "));
    dialog->_save();
    ASSERT_EQ(dialog->result(), QDialog::Accepted) << last_message().toStdString();
    EXPECT_EQ(ConfigStore().data["radio"]["com_port"], typed.path());
    dialog.reset();
    open();
    EXPECT_EQ(dialog->radio->com->currentText(), typed_path);
}

TEST_F(SettingsDialogTest, TheLeadTimeIsStoredWithTheOneDecimalItShows)
{
    make_store();
    open();
    QDoubleSpinBox *delay = dialog->external->delay;
    delay->setValue(0.1);
    // Steps of 0.1 gather rounding errors in binary: 0.1 + 0.2 gives 0.30000000000000004. The JSON
    // texts are compared, so a stored value with such a tail fails even though the box shows one
    // decimal.
    for (int tenths = 2; tenths <= 99; ++tenths) {
        delay->stepUp();
        EXPECT_EQ(dialog->external->values()["delay_seconds"].dump(), Json(tenths / 10.0).dump())
            << delay->text().toStdString();
    }
    dialog->_save();
    ASSERT_EQ(dialog->result(), QDialog::Accepted) << last_message().toStdString();
    // 98 steps up from 0.1 end at 9.9, and the file has to hold just these digits.
    EXPECT_TRUE(file().contains("\"delay_seconds\": 9.9")) << file().toStdString();
}

TEST_F(SettingsDialogTest, TheSecondaryButtonShowsOnTheAudioOutTabOnly)
{
    make_store({"P1", "P2"}, 0);
    open();
    // The dialog is not shown in this test, so isVisible() would be false for every child.
    // isHidden() tells whether the button itself was hidden.
    EXPECT_TRUE(dialog->secondary_button->isHidden());
    dialog->tabs->setCurrentIndex(AudioOutTab);
    EXPECT_FALSE(dialog->secondary_button->isHidden());
    // Another profile opens on its General tab: the button goes.
    dialog->profile_tabs->setCurrentIndex(1);
    EXPECT_EQ(dialog->tabs->currentIndex(), GeneralTab);
    EXPECT_TRUE(dialog->secondary_button->isHidden());
    dialog->tabs->setCurrentIndex(AudioOutTab);
    EXPECT_FALSE(dialog->secondary_button->isHidden());
    dialog->_add_profile();
    EXPECT_EQ(dialog->tabs->currentIndex(), GeneralTab);
    EXPECT_TRUE(dialog->secondary_button->isHidden());
}

TEST_F(SettingsDialogTest, ThePrimaryOutputIsRefusedOnTheEnabledSecondaryDevice)
{
    make_store();
    // The secondary output already uses output2, the device that the primary list offers as "USB
    // CODEC".
    store->data["audio"]["secondary"] = {{"enabled", true}, {"device", device("output2", "USB CODEC", "output")}, {"gain", 1.0}};
    store->save();
    const QByteArray before = file();
    open();
    AudioOutPage *out = dialog->audio_out;
    out->audio_out->setCurrentIndex(out->audio_out->findText("USB CODEC"));
    const QString refusal = ui_text_beginning(u"The secondary Audio OUT uses this device.");

    // The same refusal has to come by three routes: here as a note beside the button, then as a
    // message on opening the secondary settings and again on Save.
    dialog->_save_audio_out();
    EXPECT_EQ(out->tx_test_note->text(), refusal);
    bool opened = false;
    // Replaces the running of the secondary dialog. The flag shows whether the code got that far,
    // and no window waits for input.
    dialog->run_secondary = [&](SecondaryAudioDialog &) { opened = true; };
    dialog->_open_secondary_audio();
    EXPECT_FALSE(opened);
    EXPECT_EQ(last_message(), refusal);
    // Leaves the Audio OUT tab, so that the return to it below is the work of Save.
    dialog->tabs->setCurrentIndex(GeneralTab);
    dialog->_save();
    EXPECT_NE(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(last_message(), refusal);
    EXPECT_EQ(dialog->tabs->currentIndex(), AudioOutTab);
    EXPECT_EQ(file(), before);

    // Another device, or the secondary output off: accepted.
    out->audio_out->setCurrentIndex(out->audio_out->findText("Line output"));
    dialog->_save_audio_out();
    EXPECT_EQ(out->tx_test_note->text(), ui_text(u"Audio OUT settings saved."));
    dialog->_save();
    EXPECT_EQ(dialog->result(), QDialog::Accepted) << last_message().toStdString();
    EXPECT_EQ(ConfigStore().data["audio"]["output_device"]["name"], "Line output");
}

TEST_F(SettingsDialogTest, SwitchingToFskReplacesTheAudioOutTab)
{
    make_store();
    open();
    // This model does not key FSK over the shared USB port, unlike the IC-7300 further down, and
    // so the port field starts out empty after the switch.
    choose_model("IC-7600");
    dialog->_switch_fsk();
    // One confirmation is asked for the switch, and the preset answer agrees to it.
    EXPECT_EQ(prompts_.questions.size(), 1);
    EXPECT_TRUE(dialog->model.shown_uses_fsk());
    EXPECT_EQ(dialog->tabs->currentIndex(), RadioTab);
    EXPECT_EQ(dialog->tabs->tabText(AudioOutTab), tr("fsk.output"));
    EXPECT_EQ(dialog->tabs->tabText(AdvancedTab), tr("fsk.advanced"));
    ASSERT_TRUE(dialog->fsk_page);
    EXPECT_EQ(dialog->fsk_page->port->currentData().toString(), "");  // RADIO cleared for this model
    // The test button belongs to the audio page object but serves both methods, so its label has
    // to change with the switch.
    EXPECT_EQ(dialog->audio_out->test_tx_button->text(), tr("fsk.test"));
    // The data modes follow the model while FSK is in use: two for this one, and one for the
    // IC-761 below. Choosing another model has to rebuild the list at once.
    EXPECT_EQ(dialog->advanced->data_mode->count(), 2);
    // IC-761 offers RTTY only.
    choose_model("IC-761");
    EXPECT_EQ(dialog->advanced->data_mode->count(), 1);
    EXPECT_FALSE(dialog->fsk_page->help->text().isEmpty());
    // Back to AFSK: the Audio OUT tab as it was.
    dialog->_switch_fsk();
    EXPECT_FALSE(dialog->model.shown_uses_fsk());
    EXPECT_EQ(dialog->tabs->tabText(AudioOutTab), "Audio OUT");

    // Keeping the shared port on a USB-keying radio; no model: the general warning.
    dialog.reset();
    open();
    choose_model("IC-7300");
    dialog->_switch_fsk();
    EXPECT_EQ(dialog->fsk_page->port->currentData().toString(), "RADIO");
    dialog->_switch_fsk();
    select_data(dialog->radio->rig, QString());
    dialog->radio->rig->setCurrentIndex(0);
    // The count must stay the same, because a switch that cannot be made is turned down before the
    // operator is asked to confirm it.
    const int questions = prompts_.questions.size();
    dialog->_switch_fsk();
    EXPECT_EQ(last_message(), tr("fsk3.unverified"));
    EXPECT_EQ(prompts_.questions.size(), questions);
    EXPECT_FALSE(dialog->model.shown_uses_fsk());
    // Refused while the main window connects.
    choose_model("IC-7300");
    host->connecting_ = true;
    dialog->_switch_fsk();
    EXPECT_EQ(last_message(), tr("fsk.busy"));
}

TEST_F(SettingsDialogTest, AudioListsAndTheTransmitGainRule)
{
    make_store();
    // This input is not among the fake devices. It must still be shown, marked as missing, and its
    // id must survive the save below, so that the device works again once it is plugged in.
    store->data["audio"]["input_device"] = device("gone", "Old Mic", "input");
    store->data["audio"]["output_device"] = "AUTO";
    open();
    AudioInPage *in = dialog->audio_in;
    EXPECT_EQ(in->audio_in->currentText(), "Old Mic" + ui_text(u"(Disconnected / unavailable)"));
    AudioOutPage *out = dialog->audio_out;
    EXPECT_EQ(out->audio_out->currentText(), tr("v115.legacy_auto"));
    // The old AUTO entry is listed only while it is the stored choice. After a real device has
    // been picked it disappears and cannot be chosen again.
    out->audio_out->setCurrentIndex(out->audio_out->findText("USB CODEC"));
    EXPECT_EQ(out->audio_out->findText(tr("v115.legacy_auto")), -1);
    // The stored 0.35 stays while the slider stays at 54.
    EXPECT_EQ(out->tx_gain->value(), 54);
    EXPECT_DOUBLE_EQ(out->gain(), 0.35);
    // The slider is no plain percentage: 54 stands for about 0.35 and 55 for about 0.36. Going
    // back to 54 must return the stored 0.35 exactly, so that moving the slider and undoing it
    // does not alter the setting.
    out->tx_gain->setValue(55);
    EXPECT_NEAR(out->gain(), 0.36, 1e-9);
    out->tx_gain->setValue(54);
    EXPECT_DOUBLE_EQ(out->gain(), 0.35);
    dialog->_save();
    ASSERT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(store->data["audio"]["input_device"]["id"], "gone");
    EXPECT_EQ(store->data["audio"]["tx_gain"], 0.35);
}

TEST_F(SettingsDialogTest, AudioSavesActOnlyForTheActiveProfile)
{
    make_store({"P1", "P2"}, 0);
    open();
    dialog->audio_in->audio_in->setCurrentIndex(dialog->audio_in->audio_in->findText("USB CODEC"));
    dialog->_save_audio_in();
    // The button on the Audio IN tab takes effect at once: the input is restarted and the file
    // already names the new device, although the dialog has not been saved.
    EXPECT_EQ(host->restarts, 1);
    EXPECT_EQ(ConfigStore().data["audio"]["input_device"]["name"], "USB CODEC");
    EXPECT_EQ(dialog->radio->test_note->text(), ui_text(u"Audio IN settings saved."));
    // This profile is not the active one, so neither button may touch the running audio or the
    // active settings. The operator gets a note and restarts stays at 1.
    dialog->profile_tabs->setCurrentIndex(1);
    dialog->_save_audio_out();
    EXPECT_EQ(dialog->audio_out->tx_test_note->text(),
              ui_text(u"This is a different profile. Use Save at the bottom to store its settings."));
    dialog->_save_audio_in();
    EXPECT_EQ(host->restarts, 1);
}

TEST_F(SettingsDialogTest, TheSecondaryOutputNeedsSavedProfilesAndAnotherDevice)
{
    make_store();
    open();
    dialog->_add_profile();
    // Returns to the active profile, so the refusal below comes from the unsaved profile and not
    // from the one shown.
    dialog->profile_tabs->setCurrentIndex(0);
    bool opened = false;
    dialog->run_secondary = [&](SecondaryAudioDialog &) { opened = true; };
    dialog->_open_secondary_audio();
    EXPECT_FALSE(opened);
    EXPECT_EQ(
        last_message(),
        ui_text(
            u"First save your profile changes with Save in the main settings window, then reopen settings."));

    dialog.reset();
    open();
    dialog->run_secondary = [&](SecondaryAudioDialog &) { opened = true; };
    dialog->audio_out->audio_out->setCurrentIndex(dialog->audio_out->audio_out->findText("USB CODEC"));
    dialog->_open_secondary_audio();
    EXPECT_TRUE(opened);
    // The chosen primary output is saved before the secondary dialog opens, because the rule of
    // two different devices needs a settled primary one.
    EXPECT_EQ(ConfigStore().data["audio"]["output_device"]["name"], "USB CODEC");
    const Json same {{"enabled", true}, {"device", device("output2", "USB CODEC", "output")}, {"gain", 1.0}};
    // The save function reports a refusal by throwing. Reaching ADD_FAILURE means that it let the
    // primary device through.
    try {
        dialog->_save_secondary_audio(SecondaryAudioSettings::from_json(same));
        ADD_FAILURE() << "the primary device was accepted";
    } catch (const Error &e) {
        EXPECT_EQ(e.text(), ui_text(u"Select a different device from the primary Audio OUT."));
    }
    Json off = same;
    // With the secondary output off the same device is no conflict, so the choice can be kept for
    // later.
    off["enabled"] = false;
    dialog->_save_secondary_audio(SecondaryAudioSettings::from_json(off));
    EXPECT_EQ(ConfigStore().data["audio"]["secondary"]["enabled"], false);
}

// What the second output's save writes, as the file's text: the map under
// audio.secondary of the active sections and of the shown profile, its keys
// enabled, device and gain in that order, the gain a fraction, repaired as
// the file keeps it; the engine is given the same settings.
TEST_F(SettingsDialogTest, TheSecondaryOutputIsSavedAsItsMap)
{
    struct Case {
        const char *label;
        Json chosen;
        const char *text;
    };
    // The last case shows the repairs: "yes" is no boolean and becomes false, the missing device
    // becomes "UNSET", the gain of 7 comes down to 2.0 and the extra key is dropped.
    const Case cases[] = {
        {"switched off without a device", Json {{"enabled", false}, {"device", "UNSET"}, {"gain", 1.0}},
         R"({"enabled":false,"device":"UNSET","gain":1.0})"},
        {"another device at 150 %", Json {{"enabled", true}, {"device", device("output2", "USB CODEC", "output")},
                                          {"gain", 1.5}},
         R"({"enabled":true,"device":{"backend":"alsa","id":"output2","kind":"output","name":"USB CODEC"},)"
         R"("gain":1.5})"},
        {"a whole gain becomes a fraction", Json {{"enabled", true}, {"device", 3}, {"gain", 2}},
         R"({"enabled":true,"device":3,"gain":2.0})"},
        {"wrong kinds and out of range", Json {{"enabled", "yes"}, {"gain", 7}, {"extra", 1}},
         R"({"enabled":false,"device":"UNSET","gain":2.0})"},
    };
    make_store();
    open();
    // Keeps the primary output on another device, so that "USB CODEC" is allowed in the second
    // case.
    dialog->audio_out->audio_out->setCurrentIndex(dialog->audio_out->audio_out->findText("Line output"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        dialog->_save_secondary_audio(SecondaryAudioSettings::from_json(c.chosen));
        const Json saved = ConfigStore().data;
        // Texts are compared and not Json values, because 2 and 2.0 are equal as values while the
        // file must hold the fraction.
        EXPECT_EQ(saved["audio"]["secondary"].dump(), c.text);
        EXPECT_EQ(saved["profiles"][0]["audio"]["secondary"].dump(), c.text);
        EXPECT_EQ(host->engine_->secondary_settings().to_json().dump(), c.text);
    }
}

TEST_F(SettingsDialogTest, TheHoldTestEndsWhenTheWindowIsDeactivated)
{
    // Keeps a record of the ports that are opened, so the state of the RTS line can be read
    // although the hold test owns the port.
    test::RecordingPorts ports;
    test::Pty line;
    make_store();
    // The line is RTS and not reversed, so keying shows as RTS on, and releasing as RTS off.
    store->data["external"] = Json {{"role", "ptt"}, {"enabled", true}, {"com_port", line.path()},
                                    {"line", "RTS"}, {"reversed", false}, {"delay_seconds", 0.1}};
    open();
    select_data(dialog->external->port, QString::fromStdString(line.path()));
    dialog->_start_external_test();
    ASSERT_TRUE(dialog->hold_test->running());
    ASSERT_EQ(ports.for_device(line.path()).size(), 1u);
    EXPECT_TRUE(ports.for_device(line.path())[0]->rts());
    QEvent deactivate(QEvent::WindowDeactivate);
    // sendEvent() delivers the event before it returns, so the end of the test can be checked at
    // once and no real window has to lose the focus. A transmitter must not stay keyed while the
    // operator is in another window.
    QCoreApplication::sendEvent(dialog.get(), &deactivate);
    EXPECT_FALSE(dialog->hold_test->running());
    EXPECT_FALSE(ports.for_device(line.path())[0]->rts());
    // Changing the line also ends it.
    dialog->_start_external_test();
    ASSERT_TRUE(dialog->hold_test->running());
    dialog->external->line->setCurrentIndex(1);
    EXPECT_FALSE(dialog->hold_test->running());
}

TEST_F(SettingsDialogTest, TheTestButtonNeedsAVerifiedConnection)
{
    make_store();
    open();
    // Called straight away, without a connection test before it. The button ends up disabled and
    // the note says what is needed.
    dialog->_toggle_test_tx();
    EXPECT_FALSE(dialog->audio_out->test_tx_button->isEnabled());
    EXPECT_EQ(dialog->audio_out->tx_test_note->text(),
              ui_text(u"Connect the radio before testing transmission."));
}

TEST_F(SettingsDialogTest, AVerifiedConnectionFollowsTheRadioControls)
{
    test::CivSimulator sim(0x94, 19200);
    make_store();
    open();
    choose_model("IC-7300");
    // The simulator's terminal is not in the port list, so it is added by hand with its path as
    // both label and data.
    dialog->radio->com->addItem(QString::fromStdString(sim.path()), QString::fromStdString(sim.path()));
    dialog->radio->com->setCurrentIndex(dialog->radio->com->count() - 1);
    // Must equal the simulator's speed, or the connection test would fail.
    dialog->radio->baud->setCurrentIndex(dialog->radio->baud->findData(QStringLiteral("19200")));
    dialog->radio->auto_mode->setChecked(false);
    dialog->radio->auto_usb_input->setChecked(false);
    dialog->_test_radio();
    EXPECT_FALSE(dialog->radio->test_button->isEnabled());
    // Save waits for the test.
    dialog->_save();
    EXPECT_EQ(dialog->radio->test_note->text(),
              ui_text(u"Wait for the connection / transmission test to finish."));
    EXPECT_NE(dialog->result(), QDialog::Accepted);
    // Passes the event loop until the job is over. Only then do verified and the message hold the
    // result.
    ASSERT_TRUE(test::wait_until([&] { return !dialog->test->pending; }, 15000));
    ASSERT_TRUE(dialog->test->verified) << last_message().toStdString();
    // The button follows a periodic check and not the end of the job, so it may come on a moment
    // later.
    ASSERT_TRUE(test::wait_until([&] { return dialog->audio_out->test_tx_button->isEnabled(); }, 1000));
    // Another PTT method: no longer verified; back again: enabled by the next tick.
    dialog->radio->ptt->setCurrentIndex(dialog->radio->ptt->findText("RTS"));
    // Losing the verification acts at once, with no wait, so that no test transmission can start
    // with settings that were not tried.
    EXPECT_FALSE(dialog->audio_out->test_tx_button->isEnabled());
    EXPECT_EQ(dialog->audio_out->tx_test_note->text(),
              ui_text(u"Radio settings changed. Run the connection test again."));
    dialog->radio->ptt->setCurrentIndex(dialog->radio->ptt->findText("CI-V"));
    ASSERT_TRUE(test::wait_until([&] { return dialog->audio_out->test_tx_button->isEnabled(); }, 1000));
    // The span does not touch the verified connection.
    dialog->advanced->spec_width->setCurrentIndex(3);
    EXPECT_TRUE(dialog->audio_out->test_tx_button->isEnabled());
    // Closing the dialog closes the own test connection.
    auto controller = dialog->test->controller;
    ASSERT_TRUE(controller);
    dialog->reject();
    EXPECT_FALSE(dialog->test->controller);
    EXPECT_FALSE(controller->status().connected);
}


// ---- profile audio notice ---------------------------------------------------------

struct NoticeRuns {
    int count = 0;
    QString title;
    QString text;
};

// Replaces the running of the notice, which would wait for the operator. The texts are copied
// during the call because the notice exists only that long. runs is held by reference and must
// outlive the dialog's use of it.
void record_notice(SettingsDialog &dialog, NoticeRuns &runs)
{
    dialog.run_audio_notice = [&runs](ProfileAudioNotice &notice) {
        ++runs.count;
        runs.title = notice.windowTitle();
        runs.text = notice.browser->toPlainText();
    };
}

TEST_F(SettingsDialogTest, TheAudioNoticeOpensOnceAfterTheFirstShowWithTwoAfskProfiles)
{
    make_store({"Home", "Contest"});
    store->data["profiles"][0]["radio"].erase("tx_method");  // missing counts as AFSK
    open();
    NoticeRuns runs;
    record_notice(*dialog, runs);
    dialog->show();
    // show() only schedules the notice, so that the dialog is on screen before a second window
    // covers it.
    EXPECT_EQ(runs.count, 0);  // on the next turn of the event loop
    QCoreApplication::processEvents();
    ASSERT_EQ(runs.count, 1);
    EXPECT_EQ(runs.title, tr("v115.audio_notice_title"));
    EXPECT_TRUE(runs.text.contains(tr("fsk.notice")));
    // Hiding and showing the same dialog again must not repeat the notice. The rule belongs to the
    // dialog object and not to the event of being shown.
    dialog->hide();
    dialog->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(runs.count, 1);
    dialog->reject();

    // A new opening shows it again.
    open();
    NoticeRuns again;
    record_notice(*dialog, again);
    dialog->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(again.count, 1);
}

TEST_F(SettingsDialogTest, TheAudioNoticeStaysClosedWithOneAfskProfileOrAHiddenDialog)
{
    make_store({"Home", "Contest"});
    // Only one AFSK profile is left, and the notice needs two.
    store->data["profiles"][1]["radio"]["tx_method"] = "fsk";
    open();
    NoticeRuns runs;
    record_notice(*dialog, runs);
    dialog->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(runs.count, 0);
    // The rule is not used up when its condition fails.
    EXPECT_FALSE(dialog->audio_notice_rule.shown());
    dialog->reject();

    // Two AFSK profiles, but the dialog is gone before the notice's turn.
    store->data["profiles"][1]["radio"]["tx_method"] = "afsk";
    open();
    record_notice(*dialog, runs);
    dialog->show();
    // Hidden before the event loop gets its turn, so the scheduled notice finds no visible dialog
    // and stays closed.
    dialog->hide();
    QCoreApplication::processEvents();
    EXPECT_EQ(runs.count, 0);
    // The rule counts as used from the moment the notice is scheduled, although runs shows that it
    // did not open. This dialog will not try again.
    EXPECT_TRUE(dialog->audio_notice_rule.shown());
}

} // namespace
} // namespace ravelk::settings
