#pragma once
// The macro editor's working state: a copy of the nine macro records, the
// applied template, and the sent exchange with its Fixed flag. Nothing
// reaches the settings store until save().
#include "core/json.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace ravelk {

class ConfigStore;

// One row of the macro table as the editor shows it.
struct MacroRow {
    QString key;
    QString name;
    QString text;
    bool completes_qso = false;
    bool operator==(const MacroRow &) const = default;
};

class MacroEditor {
public:
    static constexpr int ROWS = 9;

    // Copies the store's macros and reads macro_template, qso.sent and
    // qso.sent_fixed.
    explicit MacroEditor(const ConfigStore &store);

    // The nine rows of the working copy (missing or broken records give
    // empty rows keyed by position).
    std::vector<MacroRow> rows() const;
    // The stored names of the four templates, in list order.
    static QStringList template_names();
    // Index of the applied template in the list; 0 when it is none of them.
    int selected_index() const;
    // Help text (Japanese source text, shown through tr) of template `index`.
    static QString help_text(int index);

    // Makes template `index` the applied one: the working copy becomes its
    // records, SENT its exchange ("25" CQ WW, "01" JARL WW, else empty)
    // and Fixed is set.
    void apply_template(int index);

    // Takes the edited rows (names stripped of outer blanks, texts as
    // typed), stores the macros, macro_template, qso.sent and
    // qso.sent_fixed in the store and saves it. Throws what the save
    // throws; the store then already holds the new values in memory.
    void save(ConfigStore &store, const std::vector<MacroRow> &edited, const QString &sent, bool fixed);

    QString applied_template;
    QString sent;
    bool sent_fixed = true;

private:
    Json working_;
};

} // namespace ravelk
