#pragma once
// The translation layer: every text the operator reads passes through tr.
//
// The active table holds every key of the built-in English table, overlaid
// by the valid entries of language/en.json and then of the selected
// language's catalogue. configure and install_qt_translation run on the GUI
// thread before any worker thread exists; afterwards tr may be called from
// any thread.
#include "core/json.h"

#include <QString>
#include <QTranslator>
#include <array>
#include <string_view>
#include <utility>
#include <vector>

namespace ravelk {

// Translates a Japanese source text, a catalogue key or a text filled in
// from a Japanese template into the display language. A text it cannot
// place comes back unchanged. Never fails.
QString tr(const QString &text);
inline QString tr(const char *text) { return tr(QString::fromUtf8(text)); }

namespace i18n {

// The display languages, in menu order; also the values of ui.language.
inline constexpr std::array<std::string_view, 8> LANGUAGES = {"ja", "en", "ru", "zh",
                                                              "ko", "id", "th", "es"};
// Largest catalogue file read.
inline constexpr qint64 MAX_CATALOGUE_BYTES = 4194304;

// A catalogue problem: kind "file" (subject: the catalogue's path or the
// unknown code) or "entry" (subject: the key).
struct Problem {
    QString kind;
    QString subject;
    QString message;
    bool operator==(const Problem &) const = default;
};

struct Catalogue {
    std::vector<std::pair<QString, QString>> entries; // valid entries, in table order
    std::vector<Problem> problems;
};

// Rebuilds the active table and LANGUAGE for a language code. directory is
// the folder of the <code>.json catalogues (empty: language/ under the
// installation root). Records every problem; never fails for a file.
void configure(const QString &language, const QString &directory = {});

// Reads one catalogue; never fails for the file.
Catalogue load_catalog(const QString &language, const QString &directory = {});

// Returns the value when it may stand for the key's English text, else
// throws ValueError with the reason.
QString validate_entry(const QString &key, const Json &value);

// The load notice when the last configure refused a catalogue file, else empty.
QString startup_notice();

// The key's text in a language, read afresh from its catalogue in the
// default folder; falls back to English, then to the key itself.
QString language_text(const QString &key, const QString &language);

// Replaces the Qt translator for the effective language; does nothing
// without an application object.
void install_qt_translation();

// The effective display language ("en" when the selected catalogue was unusable).
QString LANGUAGE();

// The problems recorded by the last configure, in order.
std::vector<Problem> issues();

// Qt's own English source texts of its standard dialogs -> catalogue keys.
extern const std::array<std::pair<const char *, const char *>, 36> QT_SOURCES;

// Gives Qt's standard buttons and file dialogs the catalogue's wording and
// answers everything else from Qt's own translation file.
class CatalogueTranslator : public QTranslator {
public:
    using QTranslator::QTranslator;
    bool isEmpty() const override { return false; }
    QString translate(const char *context, const char *sourceText, const char *disambiguation = nullptr,
                      int n = -1) const override;
};

} // namespace i18n
} // namespace ravelk
