/*
 * Turns a source text, a key or a filled-in template into display wording through one table that
 * is not changed once published. configure starts from the built-in strings, overlays the English
 * and then the selected catalogue, and publishes the result through an atomic pointer that tr
 * reads without a lock. load_catalog checks size, encoding, JSON and header before it looks at
 * single entries, and collects refusals as Problem records. install_qt_translation reads the
 * effective language, so it has to run after configure; its translator sends the texts of Qt's
 * dialogs back through tr.
 */
#include "core/i18n.h"

#include "core/catalogue_data.h"
#include "core/diagnostics.h"
#include "core/english_fallback.h"
#include "core/error.h"
#include "core/format.h"
#include "core/language_index.h"
#include "core/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>

Q_LOGGING_CATEGORY(lcLanguage, "ravelk.language")

namespace ravelk::i18n {

// Sources stand here without the "&" of keyboard mnemonics, because translate strips it before it
// compares. An entry written with "&" would never match.
const std::array<std::pair<const char *, const char *>, 36> QT_SOURCES = {{
    {"OK", "qt.0"},
    {"Save", "qt.1"},
    {"Save All", "qt.2"},
    {"Open", "qt.3"},
    {"Cancel", "qt.4"},
    {"Close", "qt.5"},
    {"Apply", "qt.6"},
    {"Reset", "qt.7"},
    {"Restore Defaults", "qt.8"},
    {"Help", "qt.9"},
    {"Yes", "qt.10"},
    {"Yes to All", "qt.11"},
    {"No", "qt.12"},
    {"No to All", "qt.13"},
    {"Abort", "qt.14"},
    {"Retry", "qt.15"},
    {"Ignore", "qt.16"},
    {"Discard", "qt.17"},
    {"Don't Save", "qt.18"},
    {"Look in:", "qt.19"},
    {"File name:", "qt.20"},
    {"Files of type:", "qt.21"},
    {"Directory:", "qt.22"},
    {"Back", "qt.23"},
    {"Forward", "qt.24"},
    {"Parent Directory", "qt.25"},
    {"Create New Folder", "qt.26"},
    {"List View", "qt.27"},
    {"Detail View", "qt.28"},
    {"All Files (*)", "qt.29"},
    {"New Folder", "qt.30"},
    {"Show hidden files", "qt.31"},
    {"Name", "qt.32"},
    {"Size", "qt.33"},
    {"Type", "qt.34"},
    {"Date Modified", "qt.35"},
}};

namespace {

// ---------------------------------------------------------------- templates

// A literal searched with Knuth-Morris-Pratt, so a search never looks at a
// character of the text more than a constant number of times.
struct Literal {
    QString text;
    // fail[i] is the length of the longest proper prefix of text that also ends at position i. For
    // "abab" it is 0, 0, 1, 2: after "aba" has matched and the next character is wrong, the search
    // goes on with k = 1 instead of starting over.
    std::vector<int> fail;

    // The size of fail is read from the member text, which hides the moved-from parameter only by
    // being initialised first: text has to stay declared before fail.
    explicit Literal(QString s) : text(std::move(s)), fail(static_cast<size_t>(text.size()), 0)
    {
        int k = 0;
        for (qsizetype i = 1; i < text.size(); ++i) {
            while (k > 0 && text[i] != text[k])
                k = fail[static_cast<size_t>(k - 1)];
            if (text[i] == text[k])
                ++k;
            fail[static_cast<size_t>(i)] = k;
        }
    }

    // First position >= from where the literal starts and ends by `end`, or -1.
    qsizetype find(QStringView hay, qsizetype from, qsizetype end) const
    {
        const qsizetype m = text.size();
        // Two fields side by side, as in "{a}{b}", leave an empty literal between them. It is
        // found at once at from, so the first field captures nothing and the second takes the
        // rest.
        if (m == 0)
            return from <= end ? from : -1;
        int k = 0;
        for (qsizetype i = from; i < end; ++i) {
            // A mismatch shortens the matched prefix while i stays where it is, so the text is
            // never read backwards.
            while (k > 0 && hay[i] != text[k])
                k = fail[static_cast<size_t>(k - 1)];
            if (hay[i] == text[k])
                ++k;
            if (k == m)
                return i - m + 1;
        }
        return -1;
    }
};

// A template source split into literal runs around its fields:
// literals[0] field[0] literals[1] ... field[n-1] literals[n].
struct CompiledTemplate {
    QString key;
    std::vector<Literal> literals;
    std::vector<QString> names;

    // The captured text of each field when the whole text matches with the
    // earliest placement of every literal (what lazy groups would give).
    bool match(QStringView text, std::vector<QStringView> &captures) const
    {
        const QString &head = literals.front().text;
        const QString &tail = literals.back().text;
        // The length test stops head and tail from sharing characters. With head "ab" and tail
        // "bc", the text "abc" passes both startsWith and endsWith, yet its 3 characters are fewer
        // than the 4 needed.
        if (text.size() < head.size() + tail.size() || !text.startsWith(head) || !text.endsWith(tail))
            return false;
        qsizetype pos = head.size();
        const qsizetype end = text.size() - tail.size();
        // The captures are views into the caller's text and hold only as long as that text does.
        // After a failed match the vector may be partly filled; the clear here lets tr pass the
        // same one again.
        captures.clear();
        // Only the inner literals are searched, and end keeps them out of the tail. For
        // "A{x}-{y}B" and the text "A1-2-3B", pos starts at 1 and end is 6; the first "-" is at 2,
        // so x is "1" and y takes the remaining "2-3".
        for (size_t i = 1; i + 1 < literals.size(); ++i) {
            const qsizetype at = literals[i].find(text, pos, end);
            if (at < 0)
                return false;
            captures.push_back(text.sliced(pos, at - pos));
            pos = at + literals[i].text.size();
        }
        captures.push_back(text.sliced(pos, end - pos));
        return true;
    }
};

// Built on first use and constant afterwards, so threads can share it. The order follows
// ALIASES().entries, and tr takes the first template that matches and whose translation parses, so
// that order decides between overlapping templates.
const std::vector<CompiledTemplate> &templates()
{
    static const std::vector<CompiledTemplate> list = [] {
        std::vector<CompiledTemplate> out;
        for (const auto &[source, key] : ALIASES().entries) {
            if (!source.contains(u'{') || source.startsWith(u'<'))
                continue;
            std::vector<TemplatePart> parts;
            try {
                parts = parse_template(source);
            } catch (const ValueError &) {
                continue; // a source whose braces are not fields is passed over
            }
            CompiledTemplate t;
            t.key = key;
            QString literal;
            bool any_field = false;
            for (const auto &part : parts) {
                if (part.field) {
                    // The run before a field is stored even when it is empty. This keeps literals
                    // exactly one longer than names, which match relies on to pair captures[i]
                    // with names[i].
                    t.literals.emplace_back(literal);
                    literal.clear();
                    t.names.push_back(part.name);
                    any_field = true;
                } else {
                    literal += part.literal;
                }
            }
            t.literals.emplace_back(literal);
            // Without a field, the single literal would serve as both head and tail, and match
            // would demand twice its length.
            if (any_field)
                out.push_back(std::move(t));
        }
        return out;
    }();
    return list;
}

// ---------------------------------------------------------------- state

struct Active {
    QHash<QString, QString> strings;
    QString language = QStringLiteral("ja");
    std::vector<Problem> issues;
    // Identities of the problems already in issues, kept per table: a later configure starts with
    // an empty set and reports the same problem again.
    QSet<QString> seen;
};

// Null until the first publish. It owns nothing: the table it points to belongs to the list in
// retired(), which holds the current table as well as the replaced ones.
std::atomic<const Active *> g_active{nullptr};
std::mutex g_retired_mutex;
std::vector<std::unique_ptr<Active>> &retired()
{
    // Replaced tables stay alive: a reader may still hold a pointer to one.
    static std::vector<std::unique_ptr<Active>> list;
    return list;
}

void publish(std::unique_ptr<Active> next)
{
    std::lock_guard guard(g_retired_mutex);
    // The release store pairs with the acquire load in active(), so a reader that sees the new
    // pointer also sees a completely filled table. The mutex protects only the list of owners;
    // readers never take it.
    g_active.store(next.get(), std::memory_order_release);
    retired().push_back(std::move(next));
}

const Active &active()
{
    static std::once_flag once;
    // Covers a tr call that comes before any configure by loading "ja". On this path nothing that
    // configure runs may call tr or active(), because entering the same call_once again from the
    // same thread would deadlock.
    std::call_once(once, [] {
        if (!g_active.load(std::memory_order_acquire))
            configure(QStringLiteral("ja"));
    });
    return *g_active.load(std::memory_order_acquire);
}

// The translator is a child of the application object, which may delete it first. QPointer then
// turns null by itself, so install_qt_translation does not delete it twice.
QPointer<CatalogueTranslator> g_qt_translator;

QString default_directory()
{
    return QDir(paths::app_root()).filePath(QStringLiteral("language"));
}

void record(Active &state, const Problem &p)
{
    // The null characters keep the three parts apart; plain joining would give "ab" + "c" and "a"
    // + "bc" the same identity and drop the second problem.
    const QString id = p.kind + QChar(0) + p.subject + QChar(0) + p.message;
    if (state.seen.contains(id))
        return;
    state.seen.insert(id);
    state.issues.push_back(p);
    qCWarning(lcLanguage).noquote() << p.kind + QStringLiteral(": ") + p.subject + QStringLiteral(": ") + p.message;
    diagnostics::event("settings", QStringLiteral("Language ") + p.kind + QStringLiteral(" | ") + p.subject +
                                       QStringLiteral(" | ") + p.message);
}

// ---------------------------------------------------------------- file checks

// Empty when the bytes are valid UTF-8, else the reason.
QString utf8_error(const QByteArray &bytes, qsizetype start)
{
    const auto *s = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = start;
    while (i < n) {
        const unsigned char c = s[i];
        int len = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            // C2 is the lowest two-byte lead: C0 and C1 could only spell values below 0x80. They
            // end in the start-byte error, as do stray continuation bytes and leads above F4.
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return QStringLiteral("invalid UTF-8 start byte 0x%1 at position %2")
                .arg(c, 2, 16, QChar(u'0'))
                .arg(i - start);
        }
        // Has to come before the continuation loop, which reads up to s[i + len - 1] without a
        // check of its own.
        if (i + len > n)
            return QStringLiteral("truncated UTF-8 sequence at position %1").arg(i - start);
        for (int k = 1; k < len; ++k) {
            const unsigned char d = s[i + k];
            if ((d & 0xC0) != 0x80)
                return QStringLiteral("invalid UTF-8 continuation byte at position %1").arg(i + k - start);
            // Each continuation byte adds six bits. For E3 81 82, cp goes from 0x3 to 0xC1 and
            // then to 0x3042.
            cp = (cp << 6) | (d & 0x3F);
        }
        // The lead byte alone does not rule these out: E0 80 AF would decode to 0x2F, which needs
        // one byte, and F4 90 80 80 to 0x110000, past the last code point.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
            return QStringLiteral("overlong or out-of-range UTF-8 sequence at position %1").arg(i - start);
        if (cp >= 0xD800 && cp <= 0xDFFF)
            return QStringLiteral("UTF-8 encoded surrogate at position %1").arg(i - start);
        i += len;
    }
    return {};
}

// A type of its own lets load_catalog tell a repeated key, which the JSON library accepts, from
// the library's own syntax errors.
struct DuplicateKey {
    std::string key;
};

// Parses JSON and refuses any object that repeats a key.
Json parse_unique(const char *begin, const char *end)
{
    // One set of keys for each object still open, innermost last. The same key may therefore occur
    // in an outer and an inner object, but not twice in one.
    std::vector<std::set<std::string>> stack;
    Json::parser_callback_t cb = [&stack](int, Json::parse_event_t event, Json &parsed) {
        switch (event) {
        case Json::parse_event_t::object_start:
            stack.emplace_back();
            break;
        case Json::parse_event_t::object_end:
            if (!stack.empty())
                stack.pop_back();
            break;
        case Json::parse_event_t::key: {
            const std::string key = parsed.get<std::string>();
            if (!stack.empty() && !stack.back().insert(key).second)
                throw DuplicateKey{key};
            break;
        }
        default:
            break;
        }
        // Returning true keeps the parsed value; false would make the parser drop it from the
        // result.
        return true;
    };
    return Json::parse(begin, end, cb);
}

// ---------------------------------------------------------------- entry checks

using FieldSig = std::tuple<QString, QString, QString>; // name, spec, conversion

std::vector<FieldSig> field_signature(const QString &text)
{
    std::vector<FieldSig> out;
    for (const auto &part : parse_template(text))
        if (part.field)
            out.emplace_back(part.name, part.spec, part.conversion.isNull() ? QString() : QString(part.conversion));
    // Sorting lets a translation put its fields in another order: "{a} {b}" equals "{b} {a}".
    // Repeats stay in the list, so "{a} {a}" differs from "{a}".
    std::sort(out.begin(), out.end());
    return out;
}

bool is_blank(const QString &s)
{
    return s.trimmed().isEmpty();
}

bool has_checked_markup(const QString &reference)
{
    // The name has to be followed by a space or ">", so "<br>" does not count as "<b". A reference
    // without one of these tags leaves its translation unchecked for HTML.
    static const QRegularExpression tag(
        QStringLiteral(R"(</?(?:h[1-6]|p|li|ol|ul|table|tr|td|th|b|span|code)[\s>])"),
        QRegularExpression::CaseInsensitiveOption);
    return tag.match(reference).hasMatch();
}

bool is_tag_name_start(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// Reads the value as HTML with a stack of open elements; empty when the
// elements nest properly, else the reason.
QString html_problem(const QString &value)
{
    // These elements have no content and are never pushed on the stack. "<br>" and "<br/>" both
    // pass, while "</br>" finds no partner and is reported as unbalanced.
    static const QSet<QString> void_elements = {QStringLiteral("br"),   QStringLiteral("hr"),
                                                QStringLiteral("img"),  QStringLiteral("meta"),
                                                QStringLiteral("link"), QStringLiteral("input"),
                                                QStringLiteral("wbr")};
    std::vector<QString> open;
    const qsizetype n = value.size();
    qsizetype i = 0;
    while (i < n) {
        if (value[i] != u'<') {
            ++i;
            continue;
        }
        // Tested before the general "<!" case because a comment may contain ">", where that case
        // would stop too early. A comment without an end swallows the rest of the value.
        if (value.mid(i, 4) == QStringLiteral("<!--")) {
            const qsizetype close = value.indexOf(QStringLiteral("-->"), i + 4);
            i = close < 0 ? n : close + 3;
            continue;
        }
        if (i + 1 < n && (value[i + 1] == u'!' || value[i + 1] == u'?')) {
            const qsizetype close = value.indexOf(u'>', i + 2);
            i = close < 0 ? n : close + 1;
            continue;
        }
        const bool end_tag = i + 1 < n && value[i + 1] == u'/';
        qsizetype j = i + (end_tag ? 2 : 1);
        if (j >= n || !is_tag_name_start(value[j])) {
            ++i; // a lone "<" is text
            continue;
        }
        const qsizetype name_start = j;
        while (j < n && !value[j].isSpace() && value[j] != u'>' && value[j] != u'/')
            ++j;
        const QString name = value.mid(name_start, j - name_start).toLower();
        // Skip attributes up to the closing ">", honouring quoted values.
        QChar quote;
        qsizetype close = -1;
        // A ">" inside quotes does not end the tag: in <span title="a>b"> the close is the last
        // character. A quote that is never closed leaves close at -1.
        for (qsizetype k = j; k < n; ++k) {
            const QChar c = value[k];
            if (!quote.isNull()) {
                if (c == quote)
                    quote = QChar();
            } else if (c == u'"' || c == u'\'') {
                quote = c;
            } else if (c == u'>') {
                close = k;
                break;
            }
        }
        if (close < 0) {
            i = j; // an unfinished tag is text
            continue;
        }
        const bool self_closing = !end_tag && close > j - 1 && value[close - 1] == u'/';
        if (end_tag) {
            // An end tag has to name the innermost open element, so "<b><p></b></p>" fails at
            // "</b>", where "p" is on top.
            if (open.empty() || open.back() != name)
                return QStringLiteral("unbalanced HTML");
            open.pop_back();
        } else if (self_closing) {
            // HTML ignores the slash on an ordinary element, so "<b/>" would leave bold switched
            // on for the text after it.
            if (!void_elements.contains(name))
                return QStringLiteral("invalid self-closing HTML");
        } else if (!void_elements.contains(name)) {
            open.push_back(name);
        }
        i = close + 1;
    }
    if (!open.empty())
        return QStringLiteral("unclosed HTML");
    return {};
}

} // namespace

// ---------------------------------------------------------------- interface

QString validate_entry(const QString &key, const Json &value)
{
    if (!value.is_string())
        throw ValueError(QStringLiteral("value must be a string"));
    const QString text = QString::fromStdString(value.get<std::string>());
    // An unknown key gives an empty reference. Blank text is then allowed, and any field in the
    // value makes the signatures differ.
    const QString reference = STRINGS().by_key.value(key);
    if (!is_blank(reference) && is_blank(text))
        throw ValueError(QStringLiteral("empty translation"));
    std::vector<FieldSig> mine;
    mine = field_signature(text); // a field-reader error propagates with its own text
    std::vector<FieldSig> theirs;
    try {
        theirs = field_signature(reference);
    } catch (const ValueError &) {
        // A reference whose braces cannot be read counts as having no fields, so the translation
        // may not have any either.
        theirs.clear();
    }
    if (mine != theirs)
        throw ValueError(QStringLiteral("format placeholders differ"));
    if (has_checked_markup(reference)) {
        const QString problem = html_problem(text);
        if (!problem.isEmpty())
            throw ValueError(problem);
    }
    return text;
}

Catalogue load_catalog(const QString &language, const QString &directory)
{
    Catalogue result;
    const QString dir = directory.isEmpty() ? default_directory() : directory;
    const QString path = QFileInfo(QDir(dir).filePath(language + QStringLiteral(".json"))).absoluteFilePath();
    // Every refusal comes before the first entry is added, so a problem of kind "file" means that
    // entries is empty. configure builds on this.
    auto refuse = [&](const QString &message) {
        result.problems.push_back({QStringLiteral("file"), path, message});
        return result;
    };
    const QFileInfo info(path);
    // Spares opening a file that is plainly too large. A missing file passes this test and is
    // refused by open, with the system's reason.
    if (info.exists() && info.isFile() && info.size() > MAX_CATALOGUE_BYTES)
        return refuse(QStringLiteral("catalogue exceeds 4 MiB"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return refuse(file.errorString());
    // Read one byte past the limit, so a file that grew meanwhile is still refused.
    const QByteArray bytes = file.read(MAX_CATALOGUE_BYTES + 1);
    if (file.error() != QFileDevice::NoError)
        return refuse(file.errorString());
    if (bytes.size() > MAX_CATALOGUE_BYTES)
        return refuse(QStringLiteral("catalogue exceeds 4 MiB"));
    const qsizetype start = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    // The JSON reader would skip a second mark silently.
    if (bytes.mid(start, 3) == QByteArray("\xEF\xBB\xBF"))
        return refuse(QStringLiteral("unexpected byte-order mark after the first"));
    const QString bad_utf8 = utf8_error(bytes, start);
    if (!bad_utf8.isEmpty())
        return refuse(bad_utf8);
    Json data;
    try {
        data = parse_unique(bytes.constData() + start, bytes.constData() + bytes.size());
    } catch (const DuplicateKey &dup) {
        return refuse(QStringLiteral("duplicate JSON key: ") + QString::fromStdString(dup.key));
    } catch (const Json::exception &e) {
        return refuse(QString::fromUtf8(e.what()));
    }
    // Accepts the number 1 written as 1 or 1.0, but not true or "1".
    const auto format_ok = [&] {
        if (!data.contains("format"))
            return false;
        const Json &f = data["format"];
        if (f.is_number_integer())
            return f.get<int64_t>() == 1;
        if (f.is_number_float())
            return f.get<double>() == 1.0;
        return false;
    };
    // The order matters: data has to be an object before it is indexed, and contains comes before
    // each [] because indexing a missing key would insert a null. The language inside must equal
    // the requested code, so a catalogue saved under another language's name is refused.
    if (!data.is_object() || !format_ok() || !data.contains("language") || !data["language"].is_string() ||
        QString::fromStdString(data["language"].get<std::string>()) != language || !data.contains("strings") ||
        !data["strings"].is_object())
        return refuse(QStringLiteral("unsupported catalogue structure / language"));
    const Json &strings = data["strings"];
    // Walks the built-in table rather than the file: the results follow table order, and keys that
    // only the file has are ignored without a problem record.
    for (const auto &[key, english] : STRINGS().entries) {
        const auto it = strings.find(key.toStdString());
        if (it == strings.end()) {
            result.problems.push_back({QStringLiteral("entry"), key, QStringLiteral("missing")});
            continue;
        }
        // A bad entry costs only itself. configure then keeps the text of the layer below for that
        // key.
        try {
            result.entries.emplace_back(key, validate_entry(key, *it));
        } catch (const ValueError &e) {
            result.problems.push_back({QStringLiteral("entry"), key, e.text()});
        }
    }
    return result;
}

void configure(const QString &language, const QString &directory)
{
    auto next = std::make_unique<Active>();
    // The built-in texts go in first so that every known key has a value whatever happens to the
    // files. A key missing from the selected catalogue shows the text of en.json, or the built-in
    // one if en.json lacks it too.
    next->strings = STRINGS().by_key;
    const Catalogue english = load_catalog(QStringLiteral("en"), directory);
    for (const auto &[key, text] : english.entries)
        next->strings.insert(key, text);
    for (const auto &p : english.problems)
        record(*next, p);
    const bool known = std::find(LANGUAGES.begin(), LANGUAGES.end(), language.toStdString()) != LANGUAGES.end();
    if (!known) {
        next->language = QStringLiteral("en");
        record(*next, {QStringLiteral("file"), language, QStringLiteral("unsupported selected language")});
    } else if (language == QStringLiteral("en")) {
        next->language = language;
    } else {
        const Catalogue selected = load_catalog(language, directory);
        // Only a refused file changes the language to "en". A catalogue with missing or invalid
        // entries keeps its language and shows English for just those keys.
        const bool failed = std::any_of(selected.problems.begin(), selected.problems.end(),
                                        [](const Problem &p) { return p.kind == QStringLiteral("file"); });
        next->language = failed ? QStringLiteral("en") : language;
        for (const auto &[key, text] : selected.entries)
            next->strings.insert(key, text);
        for (const auto &p : selected.problems)
            record(*next, p);
    }
    // Publishing comes last: once the pointer is out, other threads may read the table without a
    // lock, so record may no longer add to it.
    publish(std::move(next));
}

QString startup_notice()
{
    // The problem list and the wording come from the same table. A refused en.json also gives the
    // notice, even when the selected catalogue loaded well.
    const Active &state = active();
    for (const auto &p : state.issues)
        if (p.kind == QStringLiteral("file"))
            return state.strings.value(QStringLiteral("language.load_notice"));
    return {};
}

// Reads the file on every call and leaves the active table alone. Its problems are not recorded,
// and the English fallback is the built-in text, not that of en.json.
QString language_text(const QString &key, const QString &language)
{
    const Catalogue catalogue = load_catalog(language);
    for (const auto &[k, text] : catalogue.entries)
        if (k == key)
            return text;
    const auto it = STRINGS().by_key.constFind(key);
    return it != STRINGS().by_key.constEnd() ? *it : key;
}

QString LANGUAGE()
{
    return active().language;
}

std::vector<Problem> issues()
{
    return active().issues;
}

void install_qt_translation()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    if (g_qt_translator) {
        QCoreApplication::removeTranslator(g_qt_translator);
        delete g_qt_translator.data();
    }
    g_qt_translator = nullptr;
    const QString language = LANGUAGE();
    // English runs without a translator, so Qt shows its own source texts. The old translator is
    // removed above this return; otherwise a change to English would keep the former language in
    // the dialogs.
    if (language == QStringLiteral("en"))
        return;
    auto *translator = new CatalogueTranslator(app);
    const QString qt_code = language == QStringLiteral("zh") ? QStringLiteral("zh_CN") : language;
    const QString name = QStringLiteral("qtbase_") + qt_code;
    // Qt's installed translation folder is tried first, then the packaged copy. If both fail, the
    // translator is installed all the same, because translate answers the dialog texts from the
    // catalogue without a Qt file.
    if (!translator->load(name, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        detail::init_resources();
        (void)translator->load(QStringLiteral(":/assets/qt-translations/") + name + QStringLiteral(".qm"));
    }
    QCoreApplication::installTranslator(translator);
    g_qt_translator = translator;
}

QString CatalogueTranslator::translate(const char *context, const char *sourceText, const char *disambiguation,
                                       int n) const
{
    static const QSet<QByteArray> contexts = {"QPlatformTheme", "QDialogButtonBox", "QMessageBox", "QFileDialog",
                                              "QFileSystemModel"};
    if (context && sourceText && contexts.contains(QByteArray(context))) {
        // Qt marks the mnemonic inside the text, as in "&Yes" or "Save &All"; without "&" these
        // equal the sources "Yes" and "Save All".
        QByteArray plain(sourceText);
        plain.replace("&", "");
        for (const auto &[source, key] : QT_SOURCES)
            if (plain == source)
                return ravelk::tr(QString::fromLatin1(key));
    }
    return QTranslator::translate(context, sourceText, disambiguation, n);
}

} // namespace ravelk::i18n

namespace ravelk {

QString tr(const QString &text)
{
    const i18n::Active &state = i18n::active();
    const auto &aliases = i18n::ALIASES().by_source;
    const auto alias = aliases.constFind(text);
    // A known source text is replaced by its key; anything else is tried as a key itself. The
    // reference stays valid because both the alias table and text outlive it.
    const QString &key = alias != aliases.constEnd() ? *alias : text;
    const auto hit = state.strings.constFind(key);
    if (hit != state.strings.constEnd())
        return *hit;
    std::vector<QStringView> captures;
    // Reached only when the exact lookup fails, as for a text whose fields are already filled in.
    // With source "A{x}B{y}" and translation "{y}: {x}", the text "A1B2" yields x = "1" and y =
    // "2" and comes out as "2: 1".
    for (const auto &t : i18n::templates()) {
        if (!t.match(text, captures))
            continue;
        QHash<QString, QStringView> by_name;
        for (size_t i = 0; i < t.names.size(); ++i)
            by_name.insert(t.names[i], captures[i]); // a name used twice keeps the later capture
        std::vector<TemplatePart> target;
        try {
            target = parse_template(state.strings.value(t.key));
        } catch (const ValueError &) {
            continue;
        }
        QString out;
        for (const auto &part : target) {
            // The captured text goes in as it stands: it was formatted when the source was filled
            // in, so the field's spec is not applied again.
            if (part.field)
                out += by_name.value(part.name).toString();
            else
                out += part.literal;
        }
        return out;
    }
    return text;
}

} // namespace ravelk
