#include "station/send/macro_editor.h"

#include "core/config.h"
#include "core/macros.h"
#include "core/settings_value.h"

namespace ravelk {

MacroEditor::MacroEditor(const ConfigStore &store)
    : applied_template(store.text({"macro_template"}, NORMAL_TEMPLATE_NAME)),
      sent(store.text({"qso", "sent"}, QStringLiteral("001"))),
      sent_fixed(store.flag({"qso", "sent_fixed"}, true)),
      working_(store.macros.is_array() ? store.macros : Json::array())
{
    if (const Json *stored = settings_value::find(store.data, {"macro_template"}); stored && !stored->is_string())
        applied_template = NORMAL_TEMPLATE_NAME;
}

std::vector<MacroRow> MacroEditor::rows() const
{
    std::vector<MacroRow> out;
    for (int i = 0; i < ROWS; ++i) {
        MacroRow row;
        row.key = QStringLiteral("F%1").arg(i + 1);
        if (i < int(working_.size()) && working_[i].is_object()) {
            const Json &record = working_[i];
            row.name = settings_value::text(record, {"name"});
            row.text = settings_value::text(record, {"text"});
            const Json *done = settings_value::find(record, {"completes_qso"});
            row.completes_qso = done && done->is_boolean() && done->get<bool>();
        }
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
        Json record = i < int(working_.size()) && working_[i].is_object() ? working_[i] : Json::object();
        if (!record.contains("key"))
            record["key"] = "F" + std::to_string(i + 1);
        const MacroRow row = i < int(edited.size()) ? edited[std::size_t(i)] : MacroRow{};
        record["name"] = row.name.trimmed().toStdString();
        record["text"] = row.text.toStdString();
        record["completes_qso"] = row.completes_qso;
        records.push_back(std::move(record));
    }
    working_ = records;
    sent = sent_text;
    sent_fixed = fixed;
    if (!store.data.is_object())
        store.data = Json::object();
    store.data["macro_template"] = applied_template.toStdString();
    if (!store.data.contains("qso") || !store.data["qso"].is_object())
        store.data["qso"] = Json::object();
    store.data["qso"]["sent"] = sent.toStdString();
    store.data["qso"]["sent_fixed"] = sent_fixed;
    store.macros = working_;
    store.save();
}

} // namespace ravelk
