/*
 * Edits the profile name and the station's identity. load() takes the name separately from the
 * settings tree, and read() writes back only the station fields, so the caller must fetch the name
 * through name_text().
 */
#include "settings/ui/general_page.h"

#include "core/i18n.h"
#include "core/station_settings.h"
#include "logbook/parser.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpressionValidator>

namespace ravelk::settings {

GeneralPage::GeneralPage(QWidget *parent) : QWidget(parent)
{
    auto *form = new QFormLayout(this);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    profile_name_edit = new QLineEdit(this);
    profile_name_edit->setMaxLength(10);
    // The pattern accepts an empty field so that the name can be cleared while typing. A validator
    // checks typing but not setText(), so load() can still show a name with other characters, cut
    // to ten by the length limit.
    profile_name_edit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[A-Za-z0-9/-]{0,10}")), profile_name_edit));
    my_call = new QLineEdit(this);
    my_call->setPlaceholderText(ravelk::tr("ui.25533bf82cf78b98"));
    qth = new QLineEdit(this);
    qth->setPlaceholderText(ravelk::tr("ui.5f7936285da3f143"));
    jcc = new QLineEdit(this);
    jcc->setPlaceholderText(ravelk::tr("ui.8e3c0baaaddfca68"));
    text = new QPlainTextEdit(this);
    text->setPlaceholderText(ravelk::tr("ui.a1a062efb75ab178"));
    form->addRow(ravelk::tr("ui.6d0497876c48026d"), profile_name_edit);
    form->addRow(ravelk::tr("ui.18619d6669e0866e"), my_call);
    form->addRow(ravelk::tr("ui.2097a2f37bbe4363"), qth);
    form->addRow(QStringLiteral("JCC/JCG {MYJCCJCG}"), jcc);
    form->addRow(ravelk::tr("ui.1a0f216487deae85"), text);
    auto *help = new QLabel(ravelk::tr("ui.fa6c7f957970e52c"), this);
    help->setObjectName(QStringLiteral("helpText"));
    help->setWordWrap(true);
    form->addRow(help);
}

void GeneralPage::load(const QString &name, const Json &working)
{
    profile_name_edit->setText(name);
    const StationIdentity station = StationIdentity::of(working);
    my_call->setText(station.callsign);
    qth->setText(station.qth);
    jcc->setText(station.jcc_jcg);
    text->setPlainText(station.text);
}

QString GeneralPage::name_text() const
{
    // Typing cannot enter spaces here, but a name set by load() may contain them.
    return profile_name_edit->text().trimmed();
}

// Compares the text as typed, without the clean-up read() applies, so one added space already
// counts as a change. Ask before read() has written to the same tree, or the comparison is with
// the new value.
bool GeneralPage::call_changed(const Json &working) const
{
    return my_call->text() != StationIdentity::of(working).callsign;
}

void GeneralPage::read(Json &working) const
{
    // Starts from a blank identity and sets the four fields from the widgets; a cleared field is
    // therefore written as empty text, not skipped.
    StationIdentity station;
    station.callsign = normalize_call(my_call->text());
    station.qth = qth->text().trimmed();
    station.jcc_jcg = jcc->text().trimmed();
    station.text = text->toPlainText().trimmed();
    station.to_json(working);
}

} // namespace ravelk::settings
