// Release ZIP inspection: real ZIPs written with libzip, each spoiled in one
// way, against the refusal it must meet.
#include "updater/release_zip.h"

#include "release_support.h"
#include "support/test_support.h"

#include <QDir>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

namespace ravelk::updater {
namespace {

using test::Release;
using test::ZipEntry;

// A version becomes a pair of its whole part and its fraction filled up to six digits. "1.29"
// gives 290000 and "1.3" gives 300000, so 1.3 is the newer one, and "1.3" and "1.30" are the same
// version.
TEST(VersionKeyTest, OrdersFractionsAsDecimals)
{
    struct Case {
        const char *text;
        std::pair<int, int> key;
    };
    for (const Case &c : std::vector<Case>{{"1.29", {1, 290000}},
                                           {"1.3", {1, 300000}},
                                           {"1.30", {1, 300000}},
                                           {"01.5", {1, 500000}},
                                           {"9999.999999", {9999, 999999}}})
        EXPECT_EQ(version_key(QString::fromLatin1(c.text)), c.key) << c.text;
    // Read as whole numbers, 29 would beat 3 and this order would be reversed.
    EXPECT_LT(version_key(QStringLiteral("1.29")), version_key(QStringLiteral("1.3")));
    // The limits are four digits before the point and six after it, so "12345.1" and "1.1234567"
    // each go one digit too far. The last entry starts with a full-width digit, which a
    // Unicode-aware digit test would let through; it is also why the text is read as UTF-8.
    for (const char *bad : {"", "1", "1.", ".5", "1.2.3", "12345.1", "1.1234567", "v1.2", "1,2", " 1.2", "１.2"})
        EXPECT_THROW(version_key(QString::fromUtf8(bad)), ValueError) << bad;
    // The version must be a JSON string; a number is refused even where its digits would form a
    // valid version.
    EXPECT_THROW(version_key(Json(1.3)), ValueError);
}

// Names are judged component by component, by the rules of Windows as well as those of Unix,
// whatever platform the test runs on.
TEST(SafeNameTest, RefusesEscapesDevicesAndOddComponents)
{
    struct Case {
        const char *name;
        bool safe;
    };
    // Device names are refused in either case and with an extension, as Windows treats them alike:
    // "aux.dll" and "lib/COM1.json" fail, while "com10.dll" passes because the numbered devices
    // end at 9. Trailing dots and spaces fail since Windows drops them, which would let two names
    // mean one file. A single trailing slash marks a folder entry and is allowed.
    const std::vector<Case> cases = {
        {"ravelk", true},           {"lib/hamlib/x.so", true},  {"lib/", true},
        {"com10.dll", true},        {"a/b.c/d", true},          {"", false},
        {".", false},               {"./", false},              {"/abs", false},
        {"../x", false},            {"a/../x", false},          {"a/./x", false},
        {"a\\b", false},            {"c:x", false},             {"aux.dll", false},
        {"lib/COM1.json", false},   {"lpt9", false},            {"nul", false},
        {"name.", false},           {"name ", false},           {"dir./x", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(safe_name(QString::fromUtf8(c.name)), c.safe) << c.name;
    // Checked apart from the table, whose C strings would end at the zero character.
    EXPECT_FALSE(safe_name(QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b")));
}

// A name has to pass two hurdles with different messages: it must be a safe path, and it must not
// reach settings, logs or runtime data.
TEST(ReleaseNameTest, SettingsLogsAndRuntimeDataAreNoTargets)
{
    const char *protected_target = "設定・ログ・動作データは更新対象にできません";
    struct Case {
        QString name;
        const char *error; // nullptr: accepted
    };
    // The pairs mark the limits: five components pass and six do not, 180 characters pass and 181
    // do not. "configuration/x" shows that the protected folders are matched as whole components
    // and not as a prefix of the text.
    const std::vector<Case> cases = {
        {QStringLiteral("lib/hamlib/a.txt"), nullptr},
        {QStringLiteral("a/b/c/d/e"), nullptr},
        {QStringLiteral("a/b/c/d/e/f"), protected_target},
        {QStringLiteral("config"), protected_target},
        {QStringLiteral("config/ravelk.json"), protected_target},
        {QStringLiteral("logdata/x.adi"), protected_target},
        {QStringLiteral("var/x"), protected_target},
        {QStringLiteral(".hidden"), protected_target},
        {QStringLiteral("configuration/x"), nullptr},
        {QString(180, QChar(u'a')), nullptr},
        {QString(181, QChar(u'a')), protected_target},
        {QStringLiteral("../x"), "危険なZIPパスです"},
    };
    for (const Case &c : cases) {
        if (!c.error) {
            EXPECT_NO_THROW(validate_release_name(c.name)) << c.name.toStdString();
            continue;
        }
        // EXPECT_THROW would accept either refusal; the text is compared to be sure that the right
        // rule fired.
        try {
            validate_release_name(c.name);
            ADD_FAILURE() << "accepted " << c.name.toStdString();
        } catch (const ValueError &error) {
            EXPECT_EQ(error.text(), QString::fromUtf8(c.error)) << c.name.toStdString();
        }
    }
}

// Tests build a Release, spoil it and pass it to refusal(), which writes the ZIP, inspects it and
// turns the outcome into a text. An accepted release leaves its inspection result in last.
class InspectZipTest : public ::testing::Test {
public:
    QString zip() const { return dir.filePath(QStringLiteral("release.zip")); }

    // The refusal's text, or empty when accepted.
    QString refusal(const Release &release, const QString &current = QStringLiteral("1.29"),
                    const QString &root = QString())
    {
        // The same path serves each call, since write_entries() removes the previous archive
        // first.
        release.write(zip());
        try {
            // On a refusal the assignment never happens and last keeps the result of an earlier
            // call, so read it only after an empty text was asserted. An empty root means that
            // there is no installation to compare with.
            last = inspect_zip(zip(), current, root);
            return QString();
        } catch (const ValueError &error) {
            return error.text();
        }
    }

    QTemporaryDir dir;
    Json last;
};

// Covers both permitted layouts, entries at the top of the ZIP and entries inside a single folder,
// and which parts of the manifest come back in the result.
TEST_F(InspectZipTest, GoodReleasesAreAccepted)
{
    Release release;
    ASSERT_EQ(refusal(release), QString());
    EXPECT_EQ(last["version"], "1.30");
    EXPECT_EQ(last["prefix"], "");
    EXPECT_EQ(last["repair"], false);
    EXPECT_EQ(last["files"], release.manifest["files"]);

    // Inside one top folder, with the folder entries a release may carry,
    // and with keys of its own carried along.
    release.prefix = QStringLiteral("RAVELK_1.30/");
    // The inspection does not know this key but must hand it on unchanged.
    release.manifest["channel"] = "stable";
    // The empty string yields the entry of the top folder itself. Folders such as "config/" and
    // "logdata/" may be present as bare entries, although no file inside them may be a target.
    for (const char *folder : {"", "lib/", "lib/hamlib/", "docs/", "language/", "var/", "config/", "logdata/"})
        release.extra.push_back({release.prefix + QLatin1String(folder), {}});
    ASSERT_EQ(refusal(release), QString());
    EXPECT_EQ(last["prefix"], "RAVELK_1.30/");
    EXPECT_EQ(last["channel"], "stable");

    // 1.3 is newer than 1.29.
    ASSERT_EQ(refusal(Release(QStringLiteral("1.3"))), QString());
}

// Each case breaks a valid release in one place and names the exact text it must be refused with.
// Many cases would break a later rule as well, so the table also fixes the order of the checks.
TEST_F(InspectZipTest, EachSpoiledReleaseMeetsItsRefusal)
{
    // The lambdas below capture these two by reference, so they have to outlive the loop that runs
    // the cases.
    const QString exe = release_profile().executable;
    const QString language = QStringLiteral("language/en.json");
    struct Case {
        const char *what;
        std::function<void(Release &)> spoil;
        QString error;
    };
    // Whether a case calls refresh() decides what it tests. Without it the manifest keeps the old
    // hashes, and a changed file is caught as tampered. With it the hashes and the install list
    // fit the spoiled files, so the inspection gets past them to the rule that is meant. Entries
    // in extra are never declared in the manifest.
    const std::vector<Case> cases = {
        {"tampered file", [&](Release &r) { r.set_file(language, "changed"); },
         QStringLiteral("同梱ファイルのハッシュが一致しません: language/en.json")},
        {"tampered program", [&](Release &r) { r.set_file(exe, release_profile().magic + "changed"); },
         QStringLiteral("EXEのハッシュが一致しません")},
        {"member ../x", [](Release &r) { r.extra.push_back({QStringLiteral("../x"), "x"}); },
         QStringLiteral("危険なZIPパスです")},
        {"member /abs", [](Release &r) { r.extra.push_back({QStringLiteral("/abs"), "x"}); },
         QStringLiteral("危険なZIPパスです")},
        {"member a\\b", [](Release &r) { r.extra.push_back({QStringLiteral("a\\b"), "x"}); },
         QStringLiteral("危険なZIPパスです")},
        {"member aux.dll", [](Release &r) { r.extra.push_back({QStringLiteral("lib/aux.dll"), "x"}); },
         QStringLiteral("危険なZIPパスです")},
        {"symlink member", [](Release &r) { r.extra.push_back({QStringLiteral("lib/link"), "/etc/passwd", true}); },
         QStringLiteral("リンク／暗号化ZIPは使用できません")},
        {"declared file as a symlink",
         [&](Release &r) {
             // The real file has to go first, or the link would be refused as a duplicate path
             // instead.
             r.files.erase(std::remove_if(r.files.begin(), r.files.end(), [&](auto &f) { return f.first == language; }),
                           r.files.end());
             // The third value makes write_entries() mark the entry as a symbolic link through its
             // Unix attributes; the content is the link's target.
             r.extra.push_back({language, "../../etc/passwd", true});
         },
         QStringLiteral("リンク／暗号化ZIPは使用できません")},
        {"duplicate in another case", [&](Release &r) { r.extra.push_back({QStringLiteral("LANGUAGE/EN.JSON"), "x"}); },
         QStringLiteral("ZIP内に重複パスがあります")},
        {"folder beside a file of its name", [&](Release &r) { r.extra.push_back({language + QChar(u'/'), {}}); },
         QStringLiteral("ZIP内に重複パスがあります")},
        {"missing manifest", [](Release &r) { r.prefix = QStringLiteral("a/"); r.extra.push_back({QStringLiteral("var/ravelk-release.json"), "{}"}); },
         QStringLiteral("RAVELK配布ZIPではありません（マニフェストがありません）")},
        {"no manifest", [](Release &r) { r.with_manifest = false; },
         QStringLiteral("RAVELK配布ZIPではありません（マニフェストがありません）")},
        {"manifest two folders deep", [](Release &r) { r.prefix = QStringLiteral("a/b/"); },
         QStringLiteral("配布ZIPの階層が不正です")},
        {"wrong product", [](Release &r) { r.manifest["product"] = "Ravelk"; },
         QStringLiteral("RAVELK Windows配布ZIPではありません")},
        {"wrong platform", [](Release &r) { r.manifest["platform"] = "macos"; },
         QStringLiteral("RAVELK Windows配布ZIPではありません")},
        {"format 1.0", [](Release &r) { r.manifest["format"] = 1.0; },
         QStringLiteral("RAVELK Windows配布ZIPではありません")},
        {"settings schema 2", [](Release &r) { r.manifest["config_schema"] = 2; },
         QStringLiteral("この更新機構では扱えない設定形式です")},
        {"older version", [](Release &r) { r.manifest["version"] = "1.28"; },
         QStringLiteral("旧版への更新はできません")},
        {"bad version", [](Release &r) { r.manifest["version"] = "1.3.0"; },
         QStringLiteral("バージョン形式が不正です")},
        {"same version without installation", [](Release &r) { r.manifest["version"] = "1.290"; },
         QStringLiteral("同版の検証には現在のインストール先が必要です")},
        {"upper-case hash", [&](Release &r) {
             // The digits are still right, so only the demand for lower case can refuse this hash.
             auto &h = r.manifest["files"][language.toStdString()];
             h = QString::fromStdString(h.get<std::string>()).toUpper().toStdString();
         },
         QStringLiteral("更新対象ファイルが不正です")},
        {"program not declared", [&](Release &r) { r.manifest["files"].erase(exe.toStdString()); },
         QStringLiteral("更新対象ファイルが不正です")},
        {"49 files", [](Release &r) {
             // One file above the limit of 48. refresh() adds none, because the install list is
             // already among the files and is merely rewritten.
             for (int i = 0; r.files.size() < 49; ++i)
                 r.files.push_back({QStringLiteral("docs/f%1.txt").arg(i), "x"});
             r.refresh();
         },
         QStringLiteral("更新対象ファイルが不正です")},
        {"no Hamlib", [](Release &r) {
             r.files.erase(std::remove_if(r.files.begin(), r.files.end(),
                                          [](auto &f) { return f.first == QLatin1String("docs/DISTRIBUTION_TERMS.txt"); }),
                           r.files.end());
             // The install list and the hashes agree again, leaving the absent Hamlib file as the
             // only fault.
             r.refresh();
         },
         QStringLiteral("1.01以降の配布にはHamlibとversionupデータが必要です")},
        {"install list missing a file", [](Release &r) {
             // Only the hash of the install list is renewed afterwards. refresh() would write a
             // correct list over this empty one and undo the spoiling.
             r.set_file(QLatin1String(VERSIONUP), R"({"format": 1, "version": "1.30", "install": []})");
             for (auto &[n, c] : r.files)
                 if (n == QLatin1String(VERSIONUP))
                     r.manifest["files"][VERSIONUP] = log_files::sha256_hex(c).toStdString();
         },
         QStringLiteral("versionupデータと配布ファイルが一致しません")},
        {"install list of another version", [](Release &r) {
             for (auto &[n, c] : r.files)
                 if (n == QLatin1String(VERSIONUP)) {
                     // 1.3 and 1.30 have the same version key, yet the list is refused: here the
                     // text itself must equal the manifest's version.
                     c.replace("\"1.30\"", "\"1.3\"");
                     r.manifest["files"][VERSIONUP] = log_files::sha256_hex(c).toStdString();
                 }
         },
         QStringLiteral("versionupデータと配布ファイルが一致しません")},
        {"install list too large", [](Release &r) {
             for (auto &[n, c] : r.files)
                 if (n == QLatin1String(VERSIONUP)) {
                     // Spaces after the JSON keep it valid, so the size is the only thing wrong
                     // with it.
                     c.append(QByteArray(16384, ' '));
                     r.manifest["files"][VERSIONUP] = log_files::sha256_hex(c).toStdString();
                 }
         },
         QStringLiteral("versionupデータが大きすぎます")},
        {"a settings file as target", [](Release &r) { r.files.push_back({QStringLiteral("config/ravelk.json"), "{}"}); r.refresh(); },
         QStringLiteral("設定・ログ・動作データは更新対象にできません")},
        {"seven languages", [](Release &r) {
             r.files.erase(std::remove_if(r.files.begin(), r.files.end(),
                                          [](auto &f) { return f.first == QLatin1String("language/th.json"); }),
                           r.files.end());
             // After this the manifest and the files agree on seven languages, and the count of
             // eight is what fails.
             r.refresh();
         },
         QStringLiteral("1.12以降の配布には8言語のlanguageファイルが必要です")},
        {"extra file at the top", [](Release &r) { r.files.push_back({QStringLiteral("README.txt"), "x"}); r.refresh(); },
         QStringLiteral("Distribution root must contain only %1 and folders").arg(release_profile().executable)},
        {"undeclared file", [](Release &r) { r.extra.push_back({QStringLiteral("lib/hamlib/evil.so"), "x"}); },
         QStringLiteral("配布ZIPに想定外のファイルがあります")},
        {"folder entry not permitted", [](Release &r) { r.extra.push_back({QStringLiteral("lib/iq/"), {}}); },
         QStringLiteral("配布ZIPに想定外のファイルがあります")},
        {"one-byte program", [&](Release &r) { r.set_file(exe, "M"); r.refresh(); }, QStringLiteral("EXEが空です")},
        {"program of another kind", [&](Release &r) { r.set_file(exe, "#!/bin/sh\nrm -rf /\n"); r.refresh(); },
         QStringLiteral("Windows EXEではありません")},
        {"declared file absent", [&](Release &r) {
             // No refresh() here: the manifest still declares the file that the ZIP lacks.
             r.files.erase(std::remove_if(r.files.begin(), r.files.end(), [&](auto &f) { return f.first == language; }),
                           r.files.end());
         },
         QStringLiteral("更新ZIPを検証できません: ")},
        {"65 entries", [](Release &r) {
             // The 1 stands for the manifest, which write() adds to the files and extras. These
             // names are undeclared too, so the expected text shows that the count is checked
             // first.
             while (r.files.size() + r.extra.size() + 1 < 65)
                 r.extra.push_back({QStringLiteral("x%1").arg(r.extra.size()), "x"});
         },
         QStringLiteral("更新ZIPの展開サイズ／件数が上限を超えています")},
    };
    for (const Case &c : cases) {
        // A new release for each case, so that no spoiling carries over into the next.
        Release release;
        c.spoil(release);
        const QString error = refusal(release);
        // An expected text ending in a colon and a space is only the start of the message, as the
        // rest gives a varying reason. The others are compared whole.
        if (c.error.endsWith(QStringLiteral(": ")))
            EXPECT_TRUE(error.startsWith(c.error)) << c.what << ": " << error.toStdString();
        else
            EXPECT_EQ(error, c.error) << c.what;
    }
}

TEST_F(InspectZipTest, SixtyFourEntriesPassTheCount)
{
    // A release cannot hold 64 entries of its own (48 files, 8 folders and
    // the manifest): 64 get past the count to the next check, 65 do not.
    for (const int entries : {64, 65}) {
        Release release;
        // The manifest is counted as the extra 1. Numbering by the current size of extra gives
        // each filler a name of its own, so the duplicate check stays quiet.
        while (int(release.files.size() + release.extra.size()) + 1 < entries)
            release.extra.push_back({QStringLiteral("docs/x%1").arg(release.extra.size()), "x"});
        EXPECT_EQ(refusal(release), entries == 64 ? QStringLiteral("配布ZIPに想定外のファイルがあります")
                                                  : QStringLiteral("更新ZIPの展開サイズ／件数が上限を超えています"))
            << entries;
    }
}

// Damage inside an entry and a file that is no archive at all must both surface as a ValueError,
// the one error type that refusal() catches as well.
TEST_F(InspectZipTest, DamagedArchiveCannotBeVerified)
{
    Release release;
    release.write(zip());
    QByteArray bytes = ravelk::test::read_file(zip());
    // Flip a byte of the first entry's data (after its local header).
    const int name_length = quint8(bytes[26]) | quint8(bytes[27]) << 8;
    const int extra_length = quint8(bytes[28]) | quint8(bytes[29]) << 8;
    // The data begins after the name and the extra field, and the 3 moves a little way into it.
    // With a name of 20 bytes and no extra field the byte at 53 is hit.
    const int at = 30 + name_length + extra_length + 3;
    ASSERT_LT(at, bytes.size());
    // XOR with a value other than zero is certain to change the byte.
    bytes[at] = char(bytes[at] ^ 0x5a);
    ravelk::test::write_file(zip(), bytes);
    try {
        inspect_zip(zip(), QStringLiteral("1.29"), QString());
        ADD_FAILURE() << "accepted";
    } catch (const ValueError &error) {
        EXPECT_TRUE(error.text().startsWith(QStringLiteral("更新ZIPを検証できません: "))) << error.text().toStdString();
    }
    ravelk::test::write_file(zip(), "not a zip at all");
    EXPECT_THROW(inspect_zip(zip(), QStringLiteral("1.29"), QString()), ValueError);
}

// With equal versions the decision rests on the installed files: all equal means there is nothing
// to do, a difference makes the ZIP a repair, and a missing program stops the check.
TEST_F(InspectZipTest, SameVersionIsARepairOnlyWhenSomethingDiffers)
{
    QTemporaryDir installed;
    Release release(QStringLiteral("1.29"));
    // Installed from the same object that is zipped later, so both sides are identical byte for
    // byte.
    release.install(installed.path());
    EXPECT_EQ(refusal(release, QStringLiteral("1.29"), installed.path()),
              QStringLiteral("現在と同じ内容のZIPです。再インストールは不要です"));

    // One installed file missing: the same ZIP repairs it.
    ASSERT_TRUE(QFile::remove(installed.filePath(QStringLiteral("lib/hamlib/VERSION.txt"))));
    // Neither the ZIP nor the version changed since the refusal above; the missing file alone
    // turns it into a repair.
    ASSERT_EQ(refusal(release, QStringLiteral("1.29"), installed.path()), QString());
    EXPECT_EQ(last["repair"], true);

    // 1.30 against an installed 1.3 is a repair too.
    QTemporaryDir other;
    Release(QStringLiteral("1.3")).install(other.path());
    // Both versions have the key {1, 300000}, so this counts as the same version and not as an
    // update.
    ASSERT_EQ(refusal(Release(QStringLiteral("1.30")), QStringLiteral("1.3"), other.path()), QString()) ;
    EXPECT_EQ(last["repair"], true) << "the installed program differs in its version text";

    // Without an installed program nothing can be verified.
    ASSERT_TRUE(QFile::remove(installed.filePath(release_profile().executable)));
    // A missing program is no difference to be repaired, unlike the text file removed earlier.
    EXPECT_EQ(refusal(release, QStringLiteral("1.29"), installed.path()), QStringLiteral("現在のEXEを確認できません"));
}

// The profile is passed both to the builder and to the inspection, so the Windows rules are tested
// on other platforms too.
TEST_F(InspectZipTest, WindowsProfileKeepsItsOwnRules)
{
    Release release(QStringLiteral("1.30"), windows_profile());
    release.write(zip());
    const Json result = inspect_zip(zip(), QStringLiteral("1.29"), QString(), windows_profile());
    EXPECT_EQ(result["platform"], "windows");
    EXPECT_TRUE(result["files"].contains("lib/hamlib/libhamlib-4.dll"));
    // A Windows release is not one for this platform, unless this is Windows.
    if (release_profile().platform != QLatin1String("windows")) {
        // Called without a profile, the inspection applies the one of this build and must refuse
        // the very ZIP that was accepted above.
        EXPECT_THROW(inspect_zip(zip(), QStringLiteral("1.29"), QString()), ValueError);
    }
}

} // namespace
} // namespace ravelk::updater
