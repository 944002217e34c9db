/*
 * Keeps a private copy of the macro records that the editor shows as rows and replaces as a whole
 * when a template is applied. Rows are handed out by value, so edits live with the caller until
 * save() takes them back, merges them into the records and writes everything to the store.
 * Templates are found by position in macro_templates(), but the applied one is remembered by name.
 */
#include "station/send/macro_editor.h"

#include "core/config.h"
#include "core/macros.h"
#include "core/station_settings.h"

namespace ravelk {

// A macros value that is not an array is replaced by an empty one, which rows() then shows as nine
// rows.
MacroEditor::MacroEditor(const ConfigStore &store)
    : applied_template(MacroSettings::of(store.data).template_name),
      sent(QsoOptions::of(store.data).sent),
      sent_fixed(QsoOptions::of(store.data).sent_fixed),
      working_(store.macros.is_array() ? store.macros : Json::array())
{
}

std::vector<MacroRow> MacroEditor::rows() const
{
    std::vector<MacroRow> out;
    for (int i = 0; i < ROWS; ++i) {
        MacroRow row;
        row.key = QStringLiteral("F%1").arg(i + 1);
        const MacroRecord record = MacroRecord::at(working_, i);
        row.name = record.name;
        row.text = record.text;
        row.completes_qso = record.completes_qso;
        out.push_back(row);
    }
    return out;
}

QStringList MacroEditor::template_names()
{
    QStringList names;
    for (const MacroTemplate &entry : macro_templates())
        names << entry.name;
    return names;
}

// An applied name that is not in the list selects the first entry, but applied_template itself is
// left as it is.
int MacroEditor::selected_index() const
{
    const int index = int(template_names().indexOf(applied_template));
    return index < 0 ? 0 : index;
}

QString MacroEditor::help_text(int index)
{
    const QStringList names = template_names();
    return index >= 0 && index < names.size() ? template_help(names[index]) : QString();
}

// An index outside the list changes nothing. Otherwise the whole working copy is replaced, so the
// caller has to fetch rows() again to show the new records.
void MacroEditor::apply_template(int index)
{
    const auto &templates = macro_templates();
    if (index < 0 || index >= int(templates.size()))
        return;
    applied_template = templates[std::size_t(index)].name;
    working_ = templates[std::size_t(index)].build();
    if (applied_template == CQWW_TEMPLATE_NAME)
        sent = QStringLiteral("25");
    else if (applied_template == TEMPLATE_NAME)
        sent = QStringLiteral("01");
    else
        sent.clear();
    sent_fixed = true;
}

void MacroEditor::save(ConfigStore &store, const std::vector<MacroRow> &edited, const QString &sent_text, bool fixed)
{
    Json records = Json::array();
    for (int i = 0; i < ROWS; ++i) {
        // Starts from the existing record, so that fields the editor does not show are carried
        // over; a missing or broken one starts as an empty object.
        Json record = i < int(working_.size()) && working_[i].is_object() ? working_[i] : Json::object();
        MacroRecord::give_key(record, i);
        // Fewer than nine edited rows are filled up with empty ones, and extra rows are ignored.
        // The edited row's key is not used.
        const MacroRow row = i < int(edited.size()) ? edited[std::size_t(i)] : MacroRow{};
        MacroRecord stored;
        stored.name = row.name.trimmed();
        stored.text = row.text;
        stored.completes_qso = row.completes_qso;
        stored.to_json(record);
        records.push_back(std::move(record));
    }
    working_ = records;
    sent = sent_text;
    sent_fixed = fixed;
    MacroSettings::store_template(store.data, applied_template);
    QsoOptions qso;
    qso.sent = sent;
    qso.sent_fixed = sent_fixed;
    qso.store_sent(store.data);
    // The template name and exchange are already set in the store, so the one save() below covers
    // them together with the macros.
    store.macros = working_;
    store.save();
}

} // namespace ravelk
