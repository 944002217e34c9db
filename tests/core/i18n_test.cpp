/*
 * Checks the translation tables, the shipped language files and the lookup built on them. A
 * Japanese source text leads through ALIASES to a key, and the key through STRINGS to its English;
 * configure lays the selected language's file over that, and tr accepts a source, a key or an
 * already filled template. The CatalogueTables tests compare the tables and shipped files with
 * each other, while the I18n tests write small catalogues to a temporary folder to provoke
 * refusals and fallbacks. Language, Qt translation and root folder are shared by the process, so
 * tests that change them must set them back.
 */
#include "core/diagnostics.h"
#include "core/english_fallback.h"
#include "core/error.h"
#include "core/format.h"
#include "core/i18n.h"
#include "core/language_index.h"
#include "core/paths.h"
#include "support/test_support.h"
#include "support/ui_text.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <stdexcept>
#include <tuple>

namespace ravelk::i18n {
namespace {

// The catalogues are read from the source tree, so a change to a language file is tested as it
// stands there.
QString shipped_dir()
{
    return test::source_dir() + QStringLiteral("/language");
}

// A catalogue file's bytes with every key of the English table.
QByteArray catalogue_bytes(const QString &language, const QHash<QString, QString> &overrides = {})
{
    // Starts from the complete English table, so a test names only the texts it wants changed and
    // no "missing" problems arise by accident.
    Json strings = Json::object();
    for (const auto &[key, english] : STRINGS().entries)
        strings[key.toStdString()] = overrides.value(key, english).toStdString();
    Json doc = {{"format", 1}, {"language", language.toStdString()}, {"strings", strings}};
    // The indented form writes a blank after each colon. A test below replaces the text "format":
    // 1 in these bytes and depends on that blank.
    return QByteArray::fromStdString(doc.dump(2));
}

// Picks keys by the shape of their English, so the tests need not name one that may change. The
// result is the first match in table order, or an empty string when nothing fits; a caller that
// needs a match must check.
QString first_key_where(const std::function<bool(const QString &)> &pred)
{
    for (const auto &[key, english] : STRINGS().entries)
        if (pred(english))
            return key;
    return {};
}

// Gives each test a folder for its own catalogues and sends the diagnostics to a subfolder, where
// the log cannot be mistaken for a language file.
class I18n : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An assertion, because each later step would write to a folder that does not exist.
        ASSERT_TRUE(dir.isValid());
        diagnostics::configure(dir.filePath(QStringLiteral("diag")));
    }
    void TearDown() override
    {
        // The order counts. Under English install_qt_translation leaves Qt's own wording in place,
        // so English is configured first to clear what a test installed; only then is Japanese
        // restored as the language later tests start from.
        configure(QStringLiteral("en"), shipped_dir());
        install_qt_translation();
        configure(QStringLiteral("ja"), shipped_dir());
        // Drops the root folder a test may have set; that folder is deleted together with dir.
        paths::override_root({});
        diagnostics::configure();
    }
    QString path(const QString &name) const { return dir.filePath(name); }
    void write(const QString &name, const QByteArray &bytes) const { test::write_file(path(name), bytes); }

    QTemporaryDir dir;
};

// ------------------------------------------------------------ table invariants

TEST(CatalogueTables, AliasesAreOneToOneAndLeadToEnglishKeys)
{
    std::set<QString> keys;
    for (const auto &[source, key] : ALIASES().entries) {
        // An alias to an unknown key would leave tr with a key but no English text to fall back
        // to.
        EXPECT_TRUE(STRINGS().by_key.contains(key)) << key.toStdString();
        // The insertion fails when the key was seen before, which means that two Japanese texts
        // share it and the way back from the key is no longer unique.
        EXPECT_TRUE(keys.insert(key).second) << "two sources for " << key.toStdString();
    }
    // The index holds each source once, so a repeated source text would make it smaller than the
    // list. The next line does the same for repeated keys.
    EXPECT_EQ(ALIASES().by_source.size(), static_cast<qsizetype>(ALIASES().entries.size()));
    EXPECT_EQ(STRINGS().by_key.size(), static_cast<qsizetype>(STRINGS().entries.size()));
}

// The ui keys other programs and language files are written against: each
// key with its English text.
std::vector<std::pair<QString, QString>> pinned_ui_keys()
{
    // The list lives in a file of its own and not in the tables under test, so renaming a key or
    // rewording its English fails until the list is changed too.
    const QByteArray bytes = test::read_file(test::source_dir() + QStringLiteral("/tests/core/fixtures/catalogue_keys.json"));
    const Json doc = Json::parse(bytes.constData(), bytes.constData() + bytes.size());
    std::vector<std::pair<QString, QString>> keys;
    for (const auto &[key, english] : doc.at("keys").items())
        keys.emplace_back(QString::fromStdString(key), QString::fromStdString(english.get<std::string>()));
    return keys;
}

TEST(CatalogueTables, PinnedUiKeysExistWithTheirTextInEveryShippedCatalogue)
{
    const auto pinned = pinned_ui_keys();
    // An empty list would let all the loops below pass without checking anything.
    ASSERT_FALSE(pinned.empty());
    for (const auto &[key, english] : pinned)
        EXPECT_EQ(STRINGS().by_key.value(key, QStringLiteral("<missing>")), english) << key.toStdString();
    for (const char *code : {"en", "ja", "ru", "zh", "ko", "id", "th", "es"}) {
        const Catalogue c = load_catalog(QString::fromLatin1(code), shipped_dir());
        QHash<QString, QString> by_key;
        for (const auto &[k, v] : c.entries)
            by_key.insert(k, v);
        // The other languages only need to have the key, because their wording is free; the
        // English file must also carry the pinned text.
        for (const auto &[key, english] : pinned) {
            EXPECT_TRUE(by_key.contains(key)) << code << ": " << key.toStdString();
            if (std::strcmp(code, "en") == 0) {
                EXPECT_EQ(by_key.value(key), english) << key.toStdString();
            }
        }
    }
}

// A pinned key keeps its place whatever the Japanese written for it hashes
// to; a text without a pinned key takes the key of its Japanese source.
TEST(CatalogueTables, UiKeysArePinnedOrTheHashOfTheirSource)
{
    std::set<QString> pinned;
    for (const auto &[key, english] : pinned_ui_keys())
        pinned.insert(key);
    // Keys kept from earlier wording of their source text.
    const std::set<QString> kept = {"ui.update_requires_eight", "ui.843e150d967ad272", "ui.db9f712015cdcd70",
                                    "ui.8a4bc6743255f68b"};
    std::set<QString> seen_kept, with_source;
    for (const auto &[source, key] : ALIASES().entries) {
        with_source.insert(key);
        if (!key.startsWith(QStringLiteral("ui.")))
            continue;
        // The key is "ui." and the first 16 hex digits of the SHA-256 of the source in UTF-8, that
        // is 8 of its 32 bytes. Changing a single character of the Japanese therefore changes the
        // key.
        const QString hashed = QStringLiteral("ui.") +
            QString::fromLatin1(QCryptographicHash::hash(source.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
        if (kept.count(key)) {
            // An exception is only justified while key and hash differ. If the source hashed to
            // the key again, the entry in kept would be needless.
            EXPECT_NE(key, hashed);
            seen_kept.insert(key);
        } else if (!pinned.count(key)) {
            EXPECT_EQ(key, hashed) << source.toStdString();
        }
    }
    // Each exception must have been met, so a key that left the aliases cannot linger in the list.
    EXPECT_EQ(seen_kept, kept);
    // A ui key names its Japanese text. Only a pinned key whose Japanese is
    // the source of another pinned key goes without one: the same words
    // stand in two places that are addressed apart.
    const Catalogue ja = load_catalog(QStringLiteral("ja"), shipped_dir());
    QHash<QString, QString> japanese;
    for (const auto &[k, v] : ja.entries)
        japanese.insert(k, v);
    for (const auto &[key, english] : STRINGS().entries) {
        if (!key.startsWith(QStringLiteral("ui.")))
            continue;
        // The kept keys are exempt from the form as well, since ui.update_requires_eight is no
        // hash at all.
        if (!kept.count(key)) {
            EXPECT_TRUE(QRegularExpression(QStringLiteral("^ui\\.[0-9a-f]{16}$")).match(key).hasMatch())
                << key.toStdString();
        }
        if (with_source.count(key))
            continue;
        EXPECT_TRUE(pinned.count(key)) << "ui key without a source: " << key.toStdString();
        // Goes from the key to its Japanese text and from that text to the key that owns it. The
        // owner must be pinned too and carry the same English; otherwise the key has simply lost
        // its source.
        const QString other = ALIASES().by_source.value(japanese.value(key));
        EXPECT_TRUE(pinned.count(other) && STRINGS().by_key.value(other) == english)
            << "ui key without a source: " << key.toStdString();
    }
}

// Named keys come from a closed list of families and names: a text the
// program shows outside them is a ui key of its Japanese source.
TEST(CatalogueTables, NamedKeysAreExactlyTheListedFamilies)
{
    // Each row is a family and its names, separated by single blanks: "about" with "body website"
    // stands for about.body and about.website. A new named key has to be entered here, or the
    // check further down refuses it.
    const std::vector<std::pair<const char *, const char *>> families = {
        {"ry", "skimmer radar start stop back tune_help tune_unavailable age_legend sources_note call_required error connecting connected closed stopped connect_rig no_frequency icom_choice rtl_choice input_note dll find_devices device hf_input tuner direct_i direct_q center span reverse driver_note no_device no_dll input_settings receiving dropped no_iq skimmer_help mark_reference ja_help waiting rotation retry_error iq_model download dll_folder dll_candidates icom_7610_help icom_7760_help rtl_help range_help mode_link mode_help wait_iq bridge_missing log_hint cable_note"},
        {"freq", "title year common japan r1 r2 r3 band frequency kind notes practice plan centre local sources checked scope meaning rules contest sideband ft8 japan7 beacons no_centre shared warc avoid japan7lower japan160 r1_160 r1_80 r1_40 r1_beacon vhf uhf japan1200 japan_intro r1_intro r2_intro r3_intro r3_40 r3_beacon bounds history"},
        {"fsk", "title output advanced to_fsk to_afsk port port_select shared line invert busy support invalid port_note conflict connected timing mode_failed confirm confirm_afsk note ic7300 ft891 test test_note method yes no afsk_yes afsk_no notice"},
        {"fskhelp", "settings item value rtty_key cw_key mode shift mark check_manual initial enhanced standard ptt cat_ptt external_ptt rx_audio ic_note ft_note ab_title civ_side ab_note polarity inversion normal reversed polarity_note input no_overlap generic_mode rx_generic generic"},
        {"fsk3", "afsk_only external usb unverified separate manual usb_group acc_group afsk_group scope usb12 legacy shared_ptt"},
        {"fsk4", "external usb modes standard enhanced ports polarity"},
        {"fsk5", "usb external enhanced standard pair modes scu17 polarity ft450_mode"},
        {"fsk6", "usb audio"},
        {"zlink", "enabled host port pc_name operator tx time_basis decimal save_connect disabled connecting connected pending error bad_options bad_qso too_long protocol normal_tcp storage pending_settings id_collision unconfirmed record_error notice setup time_note queue_note"},
        {"udp", "title enabled host port guide note idle disabled bad_settings bad_ip bad_port too_large failed sent"},
        {"colors", "title name text background standard preset cancel save note discard invalid"},
        {"about", "body website"},
        {"history", "body"},
        {"language", "load_notice title"},
        {"storage", "done error"},
        {"backup", "retention"},
        {"direct", "stop_after seconds_stop"},
        {"v115", "audio_notice_title audio_notice legacy_auto connect connect_first show_swr show_pwr offline offline_hint audio_help tx_help alc_hint history"},
        {"v115fix2", "control_connect control_loading"},
        {"v115fix4", "audio_check usb_check usb_example_note"},
        {"v116", "ft891_note usb_mod_auto usb_mod_note usb_mod_failed usb_mod_guide rx_live rx_buffered rx_display_tip rx_display_guide"},
        {"v117", "manual manual_note win_input win_app mute muted unavailable input_shared session_note ext_test ext_help ext_on ext_busy ext_role ext_error delete_all delete_enable delete_detail delete_consent proceed delete_final delete_changed backup_failed no_logs delete_failed deleted old_radio_note"},
        {"v117fix2", "platform dependency selection device not_ready service mixed read write"},
        {"v120", "fsk_hint"},
        {"v121", "invalid cancelled not_ready transmitting ptt_read read set verify_read mismatch exception timeout stage_ptt stage_read stage_set stage_verify"},
        {"v122", "cancelled receive_failed stage_mode stage_port stage_receive stage_ptt stage_keying"},
        {"v123", "mismatch_item rtty_setup"},
        {"v124", "title explanation call frequency examples register invalid"},
        {"v127", "rit_help rit_unavailable rit_failed rit_xit club_help club_date club_error qso_title rit_readonly"},
        {"v127fix1", "hamlog_frequency"},
    };
    std::set<QString> listed;
    for (const auto &[family, names] : families)
        for (const QString &name : QString::fromLatin1(names).split(u' '))
            listed.insert(QString::fromLatin1(family) + u'.' + name);
    // Adds qt.0 to qt.35, the texts for Qt's own dialogs.
    for (int i = 0; i < 36; ++i)
        listed.insert(QStringLiteral("qt.%1").arg(i));
    for (const auto &[title, body] : GUIDE_KEYS) {
        listed.insert(QString::fromLatin1(title));
        listed.insert(QString::fromLatin1(body));
    }
    // The comparison runs both ways: here each listed key must exist in the table, and below each
    // key outside "ui." must be listed.
    for (const QString &key : listed)
        EXPECT_TRUE(STRINGS().by_key.contains(key)) << "missing named key " << key.toStdString();
    for (const auto &[key, english] : STRINGS().entries) {
        if (!key.startsWith(QStringLiteral("ui."))) {
            EXPECT_TRUE(listed.count(key)) << "named key outside the listed families: " << key.toStdString();
        }
    }

    // Only the pages and the language texts lead from a source to a named key.
    std::set<QString> named_with_source;
    for (const auto &[source, key] : ALIASES().entries)
        if (!key.startsWith(QStringLiteral("ui.")))
            named_with_source.insert(key);
    // The guide pages 0 to 9 have a Japanese source under a named key. The guide.fsk page is left
    // out on purpose: it has no source.
    std::set<QString> expected = {"about.body", "history.body", "language.load_notice", "language.title"};
    for (int i = 0; i < 10; ++i) {
        expected.insert(QStringLiteral("guide.%1.title").arg(i));
        expected.insert(QStringLiteral("guide.%1.body").arg(i));
    }
    EXPECT_EQ(named_with_source, expected);
}

// The release history: blocks apart by one blank line, newest first; each
// opens with "<date>  Ver<version>" and lists its changes as bullet lines.
// The Japanese source has the same releases in the same order.
TEST(CatalogueTables, ReleaseHistoryIsBlocksOfReleasesNewestFirst)
{
    // Turns the history into tuples of date and three numbers and checks the form on the way, so
    // that both languages pass the same checks and can be compared afterwards.
    const auto releases = [](const QString &text) {
        // The last number is optional. When it is absent the capture is empty and toInt gives 0,
        // so a release with that number counts as newer than the plain one of the same date and
        // version.
        const QRegularExpression heading(QStringLiteral("^(\\d{4}-\\d{2}-\\d{2})  Ver(\\d+)\\.(\\d+)(?: fix(\\d+))?$"));
        std::vector<std::tuple<QString, int, int, int>> found;
        for (const QString &block : text.split(QStringLiteral("\n\n"))) {
            const QStringList lines = block.split(u'\n');
            const auto m = heading.match(lines.first());
            EXPECT_TRUE(m.hasMatch()) << "heading: " << lines.first().toStdString();
            // A bad heading was already reported; taking it over as a tuple of zeros would only
            // add misleading failures about the order.
            if (!m.hasMatch())
                continue;
            EXPECT_GE(lines.size(), 2) << "release without changes: " << lines.first().toStdString();
            for (qsizetype i = 1; i < lines.size(); ++i) {
                // The size check refuses a bullet with no text behind it.
                EXPECT_TRUE(lines[i].startsWith(u'・') && lines[i].size() > 1) << lines[i].toStdString();
            }
            found.emplace_back(m.captured(1), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt());
        }
        // Tuples compare from the left: first the date, which sorts correctly as text in this
        // form, then the numbers as numbers. The strict comparison also refuses the same release
        // listed twice.
        for (std::size_t i = 1; i < found.size(); ++i)
            EXPECT_GT(found[i - 1], found[i]) << "not newest first at block " << i + 1;
        return found;
    };
    QString source;
    // Walks the aliases backwards to find the Japanese text that leads to the key.
    for (const auto &[s, key] : ALIASES().entries)
        if (key == QStringLiteral("history.body"))
            source = s;
    const auto english = releases(STRINGS().by_key.value(QStringLiteral("history.body")));
    EXPECT_FALSE(english.empty());
    // Comparing the tuples leaves the wording free, but a release missing, added or moved in one
    // language is found.
    EXPECT_EQ(releases(source), english);
    // With a brace inside, the loops over templates in this suite would take the whole history for
    // a template.
    EXPECT_FALSE(source.contains(u'{')) << "the history is no template";
}

TEST(CatalogueTables, TemplatesHaveTheEnglishFieldsAndSomeLiteralText)
{
    int templates = 0;
    for (const auto &[source, key] : ALIASES().entries) {
        // A template is a source with an opening brace; sources beginning with "<" are passed
        // over.
        if (!source.contains(u'{') || source.startsWith(u'<'))
            continue;
        ++templates;
        std::vector<QString> mine, theirs;
        bool literal = false;
        for (const auto &p : parse_template(source)) {
            if (p.field)
                mine.push_back(p.name);
            else if (!p.literal.isEmpty())
                literal = true;
        }
        for (const auto &p : parse_template(STRINGS().by_key.value(key)))
            if (p.field)
                theirs.push_back(p.name);
        // Sorted, because a translation may put the fields in another order. Repetitions stay in
        // the lists, so a field used twice in one text and once in the other still fails.
        std::sort(mine.begin(), mine.end());
        std::sort(theirs.begin(), theirs.end());
        EXPECT_EQ(mine, theirs) << source.toStdString();
        // The fixed words are what tr recognises a filled text by. A source made of fields alone
        // would fit almost any text.
        EXPECT_TRUE(literal) << "template made only of fields: " << source.toStdString();
    }
    // Makes sure that the filter above still finds templates; with none, the loop would pass
    // without testing anything.
    EXPECT_GT(templates, 50);
}

TEST(CatalogueTables, GuideAndQtKeys)
{
    // An assertion, since the index 10 is read next. The eleven pages are the ten numbered ones
    // and guide.fsk.
    ASSERT_EQ(GUIDE_KEYS.size(), 11u);
    EXPECT_STREQ(GUIDE_KEYS[0].first, "guide.0.title");
    EXPECT_STREQ(GUIDE_KEYS[10].second, "guide.fsk.body");
    std::set<QString> with_source;
    for (const auto &[source, key] : ALIASES().entries)
        with_source.insert(key);
    for (const auto &[title, body] : GUIDE_KEYS) {
        EXPECT_TRUE(STRINGS().by_key.contains(QString::fromLatin1(title))) << title;
        EXPECT_TRUE(STRINGS().by_key.contains(QString::fromLatin1(body))) << body;
        const bool fsk = QByteArray(title).startsWith("guide.fsk");
        // Compares two truths at once: an fsk page must have no source and each other page must
        // have one, so a mistake either way fails.
        EXPECT_EQ(with_source.count(QString::fromLatin1(title)) == 0, fsk) << title;
        EXPECT_EQ(with_source.count(QString::fromLatin1(body)) == 0, fsk) << body;
    }
    // Qt asks for a translation by its own English text, so the English of these keys must equal
    // that text to the letter, including a marker such as the & in "&Yes".
    for (const auto &[source, key] : QT_SOURCES)
        EXPECT_EQ(STRINGS().by_key.value(QString::fromLatin1(key)), QString::fromLatin1(source)) << key;
    EXPECT_EQ(ALIASES().by_source.value(QStringLiteral("Language")), QStringLiteral("language.title"));
}

// Counter words and units stand after a number: their English must read as
// one too ("Log total 2 QSOs", "Date / time (UTC)"), never repeat a label.
TEST(CatalogueTables, CounterWordsAndUnitsReadAfterANumber)
{
    struct Case {
        const char *key;
        const char *english;
    };
    // The blanks are part of the texts, because they are joined to a number without one being
    // added: 2 and " QSOs" give "2 QSOs".
    const std::vector<Case> cases = {
        {"ui.7c00255577088ec9", " QSOs"},  // 件
        {"ui.98b4c196e911e8fb", " QSOs)"}, // 件）
        {"ui.da047c04c9b5e27e", " ("},     // （
        {"ui.f2e44c6c9545f08b", ")"},      // ）
        {"ui.9dcdc2b289b9d233", "sec"},    // 秒
        {"ui.00fe8dda1fd70f64", " sec"},   // " 秒"
        {"ui.6da3e5c03ac7e66c", "times"},  // 回
        {"ui.f2d7ce134ccf4f77", "Selected "},
    };
    for (const Case &c : cases)
        EXPECT_EQ(STRINGS().by_key.value(QString::fromLatin1(c.key)), QString::fromUtf8(c.english)) << c.key;
}

TEST(CatalogueTables, ShippedCataloguesValidateAndEnglishMatchesTheBuiltInTable)
{
    // Every shipped catalogue is whole and valid; the six translated ones
    // are checked the same way once their translation exists.
    for (const char *code : {"en", "ja", "ru", "zh", "ko", "id", "th", "es"}) {
        // English and Japanese must be there, so their absence is reported by load_catalog below.
        // For the others only a missing file is excused; one that exists must be valid.
        if (std::strcmp(code, "en") != 0 && std::strcmp(code, "ja") != 0
            && !QFileInfo::exists(QDir(shipped_dir()).filePath(QString::fromLatin1(code) + QStringLiteral(".json"))))
            continue;
        const Catalogue c = load_catalog(QString::fromLatin1(code), shipped_dir());
        // Each problem becomes a failure of its own, so one run shows all the faults of a file.
        for (const auto &p : c.problems)
            ADD_FAILURE() << code << ": " << p.kind.toStdString() << " | " << p.subject.toStdString() << " | "
                          << p.message.toStdString();
        // A count is enough to find missing entries.
        EXPECT_EQ(c.entries.size(), STRINGS().entries.size()) << code;
    }
    EXPECT_EQ(load_catalog(QStringLiteral("en"), shipped_dir()).entries, STRINGS().entries);
    // Japanese catalogue: the source text wherever there is one.
    const Catalogue ja = load_catalog(QStringLiteral("ja"), shipped_dir());
    QHash<QString, QString> by_key;
    for (const auto &[k, v] : ja.entries)
        by_key.insert(k, v);
    for (const auto &[source, key] : ALIASES().entries) {
        // The source of language.title is the English word "Language", so its Japanese text
        // differs from its source.
        if (key != QStringLiteral("language.title")) {
            EXPECT_EQ(by_key.value(key), source) << key.toStdString();
        }
    }
}

// A translated catalogue leaves a text as the English one only where the
// operator reads it so in that language too: names of programs, contests,
// radio menus and fields, units, or words the language writes alike.
TEST(CatalogueTables, TranslationsLeaveOnlyNamesInEnglish)
{
    // Texts that may stay English in each of the six languages, compared by their whole wording,
    // leading blanks included.
    const std::set<QString> names = {
        "CQ WW RTTY DX Contest", "JARL World Wide RTTY Contest", "JARL World Wide RTTY", "CQ WW RTTY DX",
        "RA Rovurar", "RO Durov", "USB Keying (RTTY)", "USB Keying (CW)", "FT-891 Enhanced COM",
        "ICOM IQ (IC-7610 / IC-7760)", "QSO", "FREQ (MHz)", "TX / Auto CQ", " MHz", " kHz", " Hz",
        "QSO {0} [{1}]: ",
        // The tone line: the receive view rewrites it in these words.
        "Mark 2125 Hz   Center 2210 Hz   Space 2295 Hz"};
    // Words that only the named language writes like English. "Manual" is in both lists and would
    // still be reported for Russian.
    const std::map<std::string, std::set<QString>> alike = {
        {"id", {"Volume", "Band", "Status", "Filter", "Edit", "Shift", "Interval", "Radio", "SQ (squelch)",
                "Band: MHz (G = GHz)", "Manual", "Mode", "Server", "Port", "Operator", "Asia"}},
        {"es", {"Error: {error}", "Control", "Asia", "Auto", "Manual", "General"}},
    };
    // At least three Latin letters in a row count as a word. A text such as " (" is the same
    // everywhere and needs no entry above.
    const QRegularExpression word(QStringLiteral("[A-Za-z]{3,}"));
    for (const char *code : {"ru", "zh", "ko", "id", "th", "es"}) {
        const Catalogue c = load_catalog(QString::fromLatin1(code), shipped_dir());
        const auto own = alike.find(code);
        for (const auto &[key, text] : c.entries) {
            const QString english = STRINGS().by_key.value(key);
            if (text != english || !english.contains(word) || names.count(english))
                continue;
            // Languages without a list of their own give end() here, so that test must come before
            // own->second is read.
            EXPECT_TRUE(own != alike.end() && own->second.count(english))
                << code << ": " << key.toStdString() << " is left in English: " << english.toStdString();
        }
    }
    // Japanese: a heading written in English in the source is still a
    // Japanese text.
    const Catalogue ja = load_catalog(QStringLiteral("ja"), shipped_dir());
    for (const auto &[key, text] : ja.entries) {
        if (key == QStringLiteral("ui.5dad921034a95bdf")) {
            EXPECT_NE(text, STRINGS().by_key.value(key));
        }
    }
}

// A text that tells the operator to use a control calls it by the name the
// control shows, in every language.
TEST(CatalogueTables, HelpTextsNameTheControlsAsTheyAreShown)
{
    struct Case {
        const char *control;             // key of the control's own text
        std::vector<const char *> texts; // keys of the texts that name it
    };
    const std::vector<Case> cases = {
        // The PTT method and the settings tab "外部接続".
        {"ui.c66e3b1994a02069",
         {"v117.manual_note", "ui.bff9cda88ed38009", "ui.53874a42d9a74e7a", "ui.5b93a2afd56d0f63",
          "ui.3e8772d73f01525a", "ui.c79c269d9e540a84", "v117.old_radio_note"}},
        // The macro editor's template button.
        {"ui.edf99ff4e1cb3cdc", {"ui.9fea7d7a56720feb"}},
    };
    for (const char *code : {"en", "ja", "ru", "zh", "ko", "id", "th", "es"}) {
        const Catalogue c = load_catalog(QString::fromLatin1(code), shipped_dir());
        QHash<QString, QString> by_key;
        for (const auto &[k, v] : c.entries)
            by_key.insert(k, v);
        for (const Case &one : cases) {
            const QString name = by_key.value(QString::fromLatin1(one.control));
            // Each text contains the empty string, so without this assertion a control with no
            // name would let all its help texts pass.
            ASSERT_FALSE(name.isEmpty()) << code << one.control;
            for (const char *text : one.texts)
                EXPECT_TRUE(by_key.value(QString::fromLatin1(text)).contains(name))
                    << code << ": " << text << " does not name \"" << name.toStdString() << "\": "
                    << by_key.value(QString::fromLatin1(text)).toStdString();
        }
    }
}

// The consent before every log is deleted says what is deleted, that a
// failed backup cancels it, and what stays: three lines in every language.
TEST(CatalogueTables, DeleteAllConsentSaysWhatStays)
{
    EXPECT_EQ(STRINGS().by_key.value(QStringLiteral("v117.delete_detail")),
              QStringLiteral("Delete all {count} QSOs ({files} ADIF files).\n"
                             "A verified backup is required before deletion; failure cancels deletion.\n"
                             "Transcripts and existing backups remain. QSOs already sent to other software are unaffected."));
    for (const char *code : {"en", "ja", "ru", "zh", "ko", "id", "th", "es"}) {
        const Catalogue c = load_catalog(QString::fromLatin1(code), shipped_dir());
        for (const auto &[key, text] : c.entries) {
            if (key == QStringLiteral("v117.delete_detail")) {
                // Three pieces mean exactly two line feeds, so a translation may neither join the
                // sentences nor add a line.
                EXPECT_EQ(text.split(u'\n').size(), 3) << code << ": " << text.toStdString();
                EXPECT_TRUE(text.contains(QStringLiteral("{count}")) && text.contains(QStringLiteral("{files}"))) << code;
            }
        }
    }
}

TEST(CatalogueTables, NoTemplateFilledWithWordsIsTakenByAnEarlierOne)
{
    // These tests use no fixture, so the language is set here and put back by hand at the end.
    configure(QStringLiteral("en"), shipped_dir());
    for (const auto &[source, key] : ALIASES().entries) {
        if (!source.contains(u'{') || source.startsWith(u'<'))
            continue;
        QString filled;
        QHash<QString, QString> values;
        for (const auto &p : parse_template(source)) {
            if (!p.field) {
                filled += p.literal;
                continue;
            }
            // Fields get word1, word2 and so on by their first appearance. A name that comes again
            // keeps its first word, as a really filled template would show it.
            const QString word = QStringLiteral("word") + QString::number(values.size() + 1);
            if (!values.contains(p.name))
                values.insert(p.name, word);
            filled += values.value(p.name);
        }
        // The English is filled with the same words by field name, so a different order of the
        // fields in English is handled.
        QString expected;
        for (const auto &p : parse_template(STRINGS().by_key.value(key)))
            expected += p.field ? values.value(p.name) : p.literal;
        // Only the filled text goes to tr, which has to find the template again. The source of
        // "メインから+25 Hz" is tried as "メインからword1 Hz" and must give "word1 Hz from main". If another
        // template matched earlier, the words would land in the wrong sentence.
        EXPECT_EQ(tr(filled), expected) << source.toStdString();
    }
    configure(QStringLiteral("ja"), shipped_dir());
}

// ------------------------------------------------------------ tr

TEST_F(I18n, TranslatesSourcesKeysAndFilledTemplates)
{
    configure(QStringLiteral("en"), shipped_dir());
    EXPECT_EQ(LANGUAGE(), QStringLiteral("en"));
    EXPECT_EQ(tr("日時手動"), QStringLiteral("Manual date / time"));
    EXPECT_EQ(tr("ui.226cd94a60d1b77b"), QStringLiteral("Manual date / time"));
    // The text no longer equals any source. tr matches the fixed parts, takes "+25" out of the
    // middle and puts it into the English, where it stands first.
    EXPECT_EQ(tr("メインから+25 Hz"), QStringLiteral("+25 Hz from main"));
    EXPECT_EQ(tr("12 秒"), QStringLiteral("12 sec"));
    // Both orders must agree: translating the template and then filling it, and translating the
    // text that was already filled on the next line.
    EXPECT_EQ(format(tr("日時（{zone}）"), arg("zone", "UTC")), QStringLiteral("Date / time (UTC)"));
    EXPECT_EQ(tr("日時（UTC）"), QStringLiteral("Date / time (UTC)"));
    // Text the tables cannot place comes back unchanged.
    for (const char *text : {"OK", "これは表にない文です。", "ui.0123456789abcdef", "", "{", "}{", "{p0}"})
        EXPECT_EQ(tr(text), QString::fromUtf8(text)) << text;
    // Captured text goes in as it stands, braces and line breaks included.
    EXPECT_EQ(tr("メインから{x}\n}} Hz"), QStringLiteral("{x}\n}} Hz from main"));

    // Under Japanese a source translates to itself, while keys still have to be looked up,
    // including those that have no source.
    configure(QStringLiteral("ja"), shipped_dir());
    EXPECT_EQ(LANGUAGE(), QStringLiteral("ja"));
    EXPECT_EQ(tr("ui.226cd94a60d1b77b"), QStringLiteral("日時手動"));
    EXPECT_EQ(tr("日時手動"), QStringLiteral("日時手動"));
    EXPECT_EQ(tr("qt.10"), QStringLiteral("はい"));
    EXPECT_TRUE(startup_notice().isEmpty());
}

TEST_F(I18n, TemplateWalkStaysCorrectOnLongAndHostileTexts)
{
    configure(QStringLiteral("en"), shipped_dir());
    // The captured part has no length limit: all 10,000 characters must come back.
    const QString long_capture(10000, u'x');
    EXPECT_EQ(tr(QStringLiteral("メインから") + long_capture + QStringLiteral(" Hz")),
              long_capture + QStringLiteral(" Hz from main"));
    // Each text repeats something a template could begin to match, such as a fixed opening without
    // its " Hz", or many possible places to split. None fits as a whole, so the text must come
    // back unchanged.
    for (const QString &hostile : {QString(10000, u'{'), QString(10000, u'a'), QStringLiteral("秒").repeated(5000),
                                   QStringLiteral(": ").repeated(5000), QStringLiteral("メインから").repeated(2000)}) {
        EXPECT_EQ(tr(hostile), hostile);
    }
}

// ------------------------------------------------------------ catalogue files

TEST_F(I18n, RefusesBadCatalogueFilesAsAWhole)
{
    // Blanks after the closing brace are valid JSON, so this file is a good catalogue in all but
    // its size, one byte over the limit.
    QByteArray over(MAX_CATALOGUE_BYTES + 1, ' ');
    const QByteArray good = catalogue_bytes("ja");
    over.replace(0, good.size(), good);
    struct Case {
        const char *name;
        QByteArray bytes;
        QString message; // empty: any reader text
    } cases[] = {
        {"one byte over 4 MiB", over, "catalogue exceeds 4 MiB"},
        {"nested duplicate key", R"({"format":1,"language":"ja","strings":{"qt.0":"a","x":{"k":1,"k":2}}})",
         "duplicate JSON key: k"},
        {"top-level duplicate key", R"({"format":1,"format":1,"language":"ja","strings":{}})",
         "duplicate JSON key: format"},
        {"format 2", R"({"format":2,"language":"ja","strings":{}})", "unsupported catalogue structure / language"},
        {"format text", R"({"format":"1","language":"ja","strings":{}})",
         "unsupported catalogue structure / language"},
        {"language mismatch", R"({"format":1,"language":"en","strings":{}})",
         "unsupported catalogue structure / language"},
        {"strings not an object", R"({"format":1,"language":"ja","strings":[]})",
         "unsupported catalogue structure / language"},
        {"top level not an object", "[1]", "unsupported catalogue structure / language"},
        {"invalid UTF-8", QByteArray(R"({"format":1,"language":"ja","strings":{"qt.0":"\xff"}})"), {}},
        {"encoded surrogate", QByteArray(R"({"format":1,"language":"ja","strings":{"qt.0":"\xed\xa0\x80"}})"), {}},
        {"not JSON", "{format:1}", {}},
        {"two byte-order marks", QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF") + good, {}},
    };
    for (const auto &c : cases) {
        write("ja.json", c.bytes);
        const Catalogue cat = load_catalog(QStringLiteral("ja"), dir.path());
        // One problem for the whole file, not one for each key it fails to supply. It is an
        // assertion because problems[0] is read next.
        ASSERT_EQ(cat.problems.size(), 1u) << c.name;
        EXPECT_EQ(cat.problems[0].kind, QStringLiteral("file")) << c.name;
        EXPECT_EQ(cat.problems[0].subject, QFileInfo(path("ja.json")).absoluteFilePath()) << c.name;
        if (!c.message.isEmpty())
            EXPECT_EQ(cat.problems[0].message, c.message) << c.name;
        else
            EXPECT_FALSE(cat.problems[0].message.isEmpty()) << c.name;
        // Nothing of a refused file may be used, not even the entries read before the fault.
        EXPECT_TRUE(cat.entries.empty()) << c.name;
    }
    // No ko.json was written, so this is the case of an absent file: it is reported in the same
    // way as an unreadable one.
    const Catalogue missing = load_catalog(QStringLiteral("ko"), dir.path());
    ASSERT_EQ(missing.problems.size(), 1u);
    EXPECT_EQ(missing.problems[0].kind, QStringLiteral("file"));
    EXPECT_FALSE(missing.problems[0].message.isEmpty());
}

TEST_F(I18n, AcceptsLimitSizeByteOrderMarkAndExtraKeys)
{
    const QString key = first_key_where([](const QString &en) { return !en.contains(u'{') && !en.contains(u'<'); });
    QByteArray exact = catalogue_bytes("ja", {{key, QStringLiteral("訳")}});
    // Filled with blanks up to exactly the limit, the counterpart to the file one byte over that
    // must be refused.
    exact.append(QByteArray(MAX_CATALOGUE_BYTES - exact.size(), ' '));
    ASSERT_EQ(exact.size(), MAX_CATALOGUE_BYTES);

    Json extra = Json::parse(catalogue_bytes("ja", {{key, QStringLiteral("訳")}}).toStdString());
    extra["strings"]["not.a.key"] = "ignored";
    extra["notes"] = {{"anything", true}};

    // Three files that must load without a problem: one of the maximum size, one with a single
    // byte-order mark, and one with an unknown key in strings and an unknown field beside it.
    for (const QByteArray &bytes : {exact, QByteArray("\xEF\xBB\xBF") + catalogue_bytes("ja", {{key, "訳"}}),
                                    QByteArray::fromStdString(extra.dump())}) {
        write("ja.json", bytes);
        const Catalogue cat = load_catalog(QStringLiteral("ja"), dir.path());
        EXPECT_TRUE(cat.problems.empty()) << (cat.problems.empty() ? "" : cat.problems[0].message.toStdString());
        // Equal sizes show that the unknown key was dropped and not taken into the entries.
        ASSERT_EQ(cat.entries.size(), STRINGS().entries.size());
        const auto it = std::find_if(cat.entries.begin(), cat.entries.end(),
                                     [&](const auto &e) { return e.first == key; });
        ASSERT_NE(it, cat.entries.end());
        EXPECT_EQ(it->second, QStringLiteral("訳"));
    }
}

TEST_F(I18n, RefusesBadEntriesOneByOne)
{
    // Three kinds of entry are needed, because the rules depend on the key's own English: one with
    // a field, one with markup, and one without braces.
    const QString field_key = first_key_where([](const QString &en) { return en.contains(QStringLiteral("{p0}")); });
    const QString markup_key = first_key_where([](const QString &en) { return en.contains(QStringLiteral("<p>")); });
    const QString plain_key = first_key_where([](const QString &en) { return !en.contains(u'{') && !en.isEmpty(); });
    ASSERT_FALSE(field_key.isEmpty());
    ASSERT_FALSE(markup_key.isEmpty());
    // A translation is measured against its English text. The fields must agree in number and
    // spec, so a doubled {p0} and {p0:>5} both fail. For the markup key tags must close, yet upper
    // case, br and hr without an end, a ">" inside quotes and tags inside a comment are accepted.
    // The same unclosed <p> passes for the plain key.
    struct Case {
        QString key;
        Json value;
        QString message; // empty: accepted
    } cases[] = {
        {plain_key, 5, "value must be a string"},
        {plain_key, "", "empty translation"},
        {plain_key, " \n\t", "empty translation"},
        {plain_key, "{extra}", "format placeholders differ"},
        {plain_key, "a } b", "Single '}' encountered in format string"},
        {field_key, "no field", "format placeholders differ"},
        {field_key, "{p0} {p0}", "format placeholders differ"},
        {field_key, "{p0:>5}", "format placeholders differ"},
        {markup_key, "<p>open", "unclosed HTML"},
        {markup_key, "<p>x</b>", "unbalanced HTML"},
        {markup_key, "<p>x</p></br>", "unbalanced HTML"},
        {markup_key, "<p/>", "invalid self-closing HTML"},
        {markup_key, "<P>x</p><br/><hr><img src=\"a>b\"/>", ""},
        {markup_key, "<ul><li>x</li></ul><!-- <p> -->", ""},
        {plain_key, "<p>markup is not checked here", ""},
    };
    for (const auto &c : cases) {
        const Json &value = c.value;
        if (c.message.isEmpty()) {
            EXPECT_NO_THROW(validate_entry(c.key, value)) << value.dump();
        } else {
            // Caught by hand because the text is compared too: several rules raise ValueError, and
            // a refusal for the wrong reason has to fail.
            try {
                validate_entry(c.key, value);
                ADD_FAILURE() << "accepted " << value.dump();
            } catch (const ValueError &e) {
                EXPECT_EQ(e.text(), c.message) << value.dump();
            }
        }
    }
    // The key's own English always passes; fields may come in any order.
    const QString english = STRINGS().by_key.value(field_key);
    EXPECT_EQ(validate_entry(field_key, english.toStdString()), english);

    // In a catalogue a refused entry falls back to English alone.
    write("en.json", catalogue_bytes("en"));
    write("ja.json", catalogue_bytes("ja", {{plain_key, QStringLiteral(" ")}, {field_key, QStringLiteral("x")}}));
    configure(QStringLiteral("ja"), dir.path());
    EXPECT_EQ(LANGUAGE(), QStringLiteral("ja"));
    // The refused translation was a single blank. English takes its place for this key only, and
    // the language stays Japanese.
    EXPECT_EQ(tr(plain_key), STRINGS().by_key.value(plain_key));
    const auto problems = issues();
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_EQ(problems[0].kind, QStringLiteral("entry"));
    // Problems of kind "entry" are recorded but do not trigger the notice at startup; those of
    // kind "file" do, as the tests below show.
    EXPECT_TRUE(startup_notice().isEmpty());
}

// ------------------------------------------------------------ configure

TEST_F(I18n, UnknownLanguageShowsEnglishWithTheNotice)
{
    // A good English file is supplied, so the unknown language is the only problem to be recorded.
    write("en.json", catalogue_bytes("en"));
    configure(QStringLiteral("fr"), dir.path());
    EXPECT_EQ(LANGUAGE(), QStringLiteral("en"));
    // No file was looked for, so the subject is the language code and not a path.
    EXPECT_EQ(issues(), (std::vector<Problem>{{"file", "fr", "unsupported selected language"}}));
    EXPECT_EQ(startup_notice(), STRINGS().by_key.value(QStringLiteral("language.load_notice")));
    EXPECT_TRUE(startup_notice().startsWith(QStringLiteral("The language file could not be loaded.")));
    const QByteArray log = test::read_file(dir.filePath(QStringLiteral("diag/settings.log")));
    EXPECT_TRUE(log.contains("Language file | fr | unsupported selected language")) << log.toStdString();
}

TEST_F(I18n, RefusedSelectedCatalogueShowsEnglishAndKeepsNothingOfIt)
{
    const QString key = first_key_where([](const QString &en) { return !en.contains(u'{') && !en.isEmpty(); });
    write("en.json", catalogue_bytes("en"));
    QByteArray bad = catalogue_bytes("ja", {{key, QStringLiteral("訳")}});
    // Only the format number is changed. The entries stay valid, which lets the test show that
    // none of them is used.
    bad.replace("\"format\": 1", "\"format\": 2");
    write("ja.json", bad);
    configure(QStringLiteral("ja"), dir.path());
    EXPECT_EQ(LANGUAGE(), QStringLiteral("en"));
    // The file held 訳 for this key; English here proves that nothing was taken over before the
    // refusal.
    EXPECT_EQ(tr(key), STRINGS().by_key.value(key));
    EXPECT_FALSE(startup_notice().isEmpty());
    // Each problem is written once per configure.
    const QByteArray log = test::read_file(dir.filePath(QStringLiteral("diag/settings.log")));
    EXPECT_EQ(log.count("unsupported catalogue structure / language"), 1);
}

TEST_F(I18n, MissingEnglishFileKeepsTheSelectedLanguageButGivesTheNotice)
{
    const QString key = first_key_where([](const QString &en) { return !en.contains(u'{') && !en.isEmpty(); });
    // The last key of the table, to be removed from the Japanese file below. No en.json is written
    // in this test at all, which gives the second problem.
    const QString other = STRINGS().entries.back().first;
    QHash<QString, QString> texts{{key, QStringLiteral("訳")}};
    write("ja.json", catalogue_bytes("ja", texts));
    // A catalogue lacking a key shows English for it and records "missing".
    Json doc = Json::parse(catalogue_bytes("ja", texts).toStdString());
    doc["strings"].erase(other.toStdString());
    write("ja.json", QByteArray::fromStdString(doc.dump()));
    configure(QStringLiteral("ja"), dir.path());
    // The built-in English table stands in for the absent file, so the selected language can still
    // be used.
    EXPECT_EQ(LANGUAGE(), QStringLiteral("ja"));
    EXPECT_EQ(tr(key), QStringLiteral("訳"));
    EXPECT_EQ(tr(other), STRINGS().by_key.value(other));
    EXPECT_FALSE(startup_notice().isEmpty());
    const auto problems = issues();
    // The order is fixed: the problem with the English file comes first, then the entry missing
    // from the Japanese one.
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_EQ(problems[0].kind, QStringLiteral("file"));
    EXPECT_EQ(problems[1], (Problem{"entry", other, "missing"}));
    const QByteArray log = test::read_file(dir.filePath(QStringLiteral("diag/settings.log")));
    EXPECT_TRUE(log.contains(("Language entry | " + other + " | missing").toUtf8()));
}

TEST_F(I18n, LanguageTextReadsTheCatalogueAfreshWithoutTouchingTheActiveTable)
{
    const QString key = first_key_where([](const QString &en) { return !en.contains(u'{') && !en.isEmpty(); });
    // language_text and the configure call below are given no folder, so they look in "language"
    // under the root, which is pointed at the temporary folder here.
    paths::override_root(dir.path());
    write("language/en.json", catalogue_bytes("en"));
    write("language/ja.json", catalogue_bytes("ja", {{key, QStringLiteral("一")}}));
    configure(QStringLiteral("en"));
    EXPECT_EQ(language_text(key, QStringLiteral("ja")), QStringLiteral("一"));
    // The file changes between two reads without a new configure. Getting 二 shows that the text is
    // not held from the first call.
    write("language/ja.json", catalogue_bytes("ja", {{key, QStringLiteral("二")}}));
    EXPECT_EQ(language_text(key, QStringLiteral("ja")), QStringLiteral("二"));
    // There is no ko.json, so the built-in English is returned. An unknown key comes back as
    // itself on the next line.
    EXPECT_EQ(language_text(key, QStringLiteral("ko")), STRINGS().by_key.value(key));
    EXPECT_EQ(language_text(QStringLiteral("no.such.key"), QStringLiteral("ja")), QStringLiteral("no.such.key"));
    EXPECT_EQ(tr(key), STRINGS().by_key.value(key));
    // Even the failed read for Korean leaves no trace in the list, which belongs to the last
    // configure.
    EXPECT_TRUE(issues().empty());
}

// ------------------------------------------------------------ Qt's own dialogs

TEST_F(I18n, QtButtonsUseTheCatalogueUnderJapaneseAndNothingUnderEnglish)
{
    configure(QStringLiteral("ja"), shipped_dir());
    // Must follow configure, because it works from the language that is active at the call.
    install_qt_translation();
    {
        // The box lives in a block of its own, so it is gone before the language changes below.
        QMessageBox box(QMessageBox::Question, "t", "q", QMessageBox::Yes | QMessageBox::No);
        EXPECT_EQ(box.button(QMessageBox::Yes)->text(), tr("qt.10"));
        EXPECT_EQ(box.button(QMessageBox::No)->text(), tr("qt.12"));
        // Would fail if neither Qt nor the catalogue had been translated and both sides of the
        // first comparison were the same English.
        EXPECT_NE(box.button(QMessageBox::Yes)->text(), QStringLiteral("&Yes"));
    }
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "&Open"), tr("qt.3"));
    // Only the contexts of Qt's dialogs are served; the same word from another context stays
    // untouched.
    EXPECT_EQ(QCoreApplication::translate("QSomewhereElse", "Yes"), QStringLiteral("Yes"));

    configure(QStringLiteral("en"), shipped_dir());
    // Called again, it must take away the Japanese translation installed above, so that the
    // buttons show Qt's own "&Yes" with its marker.
    install_qt_translation();
    QMessageBox box(QMessageBox::Question, "t", "q", QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(box.button(QMessageBox::Yes)->text(), QStringLiteral("&Yes"));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "&Yes"), QStringLiteral("&Yes"));
}

// The tests name operator texts by their English wording. The lookup must
// give the one "ui." key with that wording, and fail the test for a wording
// no entry has or more than one has.
TEST_F(I18n, TestsFindAKeyByItsEnglishWordingOrFailLoudly)
{
    EXPECT_EQ(test::ui_key(u"Disconnected"), QStringLiteral("ui.2303507cc0a35e6e"))
        << "named keys do not count";
    // Two entries read "Time display" in English, so the Japanese source has to be given as well
    // to choose one.
    EXPECT_EQ(test::ui_key(u"Time display", u"時刻表示"), QStringLiteral("ui.d00ab9b18325199c"));
    EXPECT_EQ(test::ui_key_beginning(u"HAMLOG did not respond normally."),
              QStringLiteral("ui.58c6548694ca7ec6"));
    configure(QStringLiteral("ja"), shipped_dir());
    // The wording is still given in English, but the result is what the operator sees in the
    // active language.
    EXPECT_EQ(test::ui_text(u"Disconnected"), QStringLiteral("未接続"));

    struct Case {
        const char *label;
        std::function<QString()> look_up;
        const char *says;
    };
    // The second row asks for the whole wording: "Disconn" begins a real entry and is refused all
    // the same. Only the lookups for a beginning accept a part, and they too must find exactly one
    // entry.
    const std::vector<Case> cases = {
        {"a wording no entry has", [] { return test::ui_key(u"Disconected"); }, "no catalogue entry"},
        {"a part of a wording", [] { return test::ui_key(u"Disconn"); }, "no catalogue entry"},
        {"a wording two entries share", [] { return test::ui_key(u"Time display"); }, "2 catalogue entries"},
        {"the wrong source text", [] { return test::ui_key(u"Time display", u"未接続"); },
         "no catalogue entry"},
        {"a beginning many share", [] { return test::ui_key_beginning(u"HAMLOG"); }, "catalogue entries"},
        {"a text for a beginning", [] { return test::ui_text_beginning(u"No such start"); },
         "no catalogue entry"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        try {
            const QString key = c.look_up();
            // Reached only when the lookup returned instead of throwing; the key it found is shown
            // to help the search.
            ADD_FAILURE() << "found " << key.toStdString();
        } catch (const std::logic_error &e) {
            // Only a part of the message is compared. "2 catalogue entries" pins the number of
            // matches, while the row for "HAMLOG" leaves it open, so adding such a text does not
            // break it.
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

} // namespace
} // namespace ravelk::i18n
