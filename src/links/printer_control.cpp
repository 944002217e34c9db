/*
 * Decides whether the printer may use its serial port, runs the menu and dialog actions on the
 * spool, and turns a snapshot into display text. Before output or a test print starts,
 * port_problem is asked, and an objection becomes a spool pause with problem "config";
 * apply_settings hands the reason back to its caller instead. New settings go to the store first
 * and reach the spool only after the save succeeded. Nothing is kept between calls: the spool, the
 * store and the port sections all come from the caller.
 */
#include "links/printer_control.h"

#include "core/config.h"
#include "core/error_text.h"
#include "core/format.h"
#include "core/i18n.h"
#include "core/station_settings.h"
#include "links/link_settings.h"
#include "links/printer_settings.h"

#include <exception>

namespace ravelk::printer {
namespace {

// The radio, external-control and FSK keying ports of one set of sections
// (a profile record or the active top level) against the printer's port.
bool shares_port(const PortSections &sections, const QString &printer_key)
{
    // Both sides go through port_key, so "com3" and "\\.\COM3" count as the same port. A manual
    // radio never clashes here, even when a port is stored for it.
    const RadioSettings &radio = sections.radio;
    if (!radio.manual() && radio.com_port_as_stored && port_key(*radio.com_port_as_stored) == printer_key)
        return true;
    // The stored port alone decides here; no other field of the section is looked at.
    const ExternalControlSettings &external = sections.external;
    if (external.com_port_as_stored && port_key(*external.com_port_as_stored) == printer_key)
        return true;
    // The FSK keying line's own port (not the shared radio port, which the
    // radio's port above already covers).
    const FskSettings &fsk = sections.fsk;
    if (!fsk.port_as_stored)
        return false;
    // These words name no port of the line's own, so they are sorted out before the comparison.
    // Otherwise a printer port text "AUTO" would clash with a keying port stored as "AUTO".
    const QString fsk_key = port_key(*fsk.port_as_stored);
    for (const QString &shared : {FskSettings::SHARED_PORT, QStringLiteral("AUTO"), QStringLiteral("UNSET")})
        if (fsk_key.compare(shared, Qt::CaseInsensitive) == 0)
            return false;
    return fsk_key == printer_key;
}

// One text for every clash of equal ports, so the caller can't tell from it which line holds the
// port.
QString separate_ports() { return tr("ui.c94aa95809e63d94"); }

// The printer's port in the form ports are compared: as stored when the
// record was read from a section (a port stored as a number still counts),
// else the record's port text.
QString printer_key(const PrinterSettings &printer)
{
    // The stored value goes first because from_json empties `port` for some values: a stored 4.5
    // leaves the text empty but still has the key "4.5".
    return printer.port_as_stored ? port_key(*printer.port_as_stored) : port_key(printer.port);
}

} // namespace

// Falls back to receive only for an unknown code, as PrinterSettings::normal_target does, so the
// label agrees with the target the spool takes.
QString target_label(const QString &code)
{
    if (code == PrinterSettings::TX)
        return tr("送信のみ（TX）");
    if (code == PrinterSettings::RXTX)
        return tr("受信と送信（RX＋TX）");
    return tr("受信のみ（RX）");
}

// The last text covers "config" and any unlisted code, the empty one included, so callers test for
// a problem first.
QString problem_label(const QString &problem)
{
    if (problem == QStringLiteral("full"))
        return tr("待ち上限・受付停止");
    if (problem == QStringLiteral("error"))
        return tr("通信エラー・印刷停止");
    if (problem == QStringLiteral("busy"))
        return tr("停止処理中");
    return tr("設定を確認");
}

// The first objection wins. Every saved profile counts, so a port used only by an inactive profile
// also blocks the printer.
QString port_problem(const StationPorts &ports, const PrinterSettings &printer,
                     const std::optional<QString> &radio_port)
{
    const QString key = printer_key(printer);
    // Must come before the comparisons: an empty key would equal another line's empty stored port
    // and be reported as a clash.
    if (key.isEmpty())
        return tr("ui.f07969e61bdae23f");
    for (const PortSections &profile : ports.profiles)
        if (shares_port(profile, key))
            return separate_ports();
    if (shares_port(ports.active, key))
        return separate_ports();
    const RadioSettings &radio = ports.active.radio;
    // A radio without a fixed port could end up on the printer's port, which comparing names can't
    // foresee, so the printer is refused. A missing stored port counts as AUTO.
    if (!radio.model.isEmpty() && !radio.manual()) {
        const QString port = radio.com_port_as_stored ? port_key(*radio.com_port_as_stored) : QStringLiteral("AUTO");
        if (port.compare(QStringLiteral("AUTO"), Qt::CaseInsensitive) == 0)
            return tr("ui.19328d36a95911a7");
    }
    // Compared separately, since the port the controller reports may differ from the stored one.
    if (radio_port && port_key(*radio_port) == key)
        return separate_ports();
    return {};
}

Snapshot checked_snapshot(PrinterSpool &spool, const StationPorts &ports, const std::optional<QString> &radio_port)
{
    Snapshot snapshot = spool.snapshot();
    // With output off the rule isn't run, so a problem and detail set earlier stay as they are.
    if (snapshot.enabled) {
        const QString reason = port_problem(ports, spool.settings(), radio_port);
        if (!reason.isEmpty()) {
            spool.pause(QStringLiteral("config"), reason);
            // Taken again because pause has switched output off and set the problem; the first
            // copy would still show output as on.
            snapshot = spool.snapshot();
        }
    }
    return snapshot;
}

StatusView status_view(const Snapshot &snapshot, const QString &stored_target)
{
    StatusView view;
    view.enable_checked = snapshot.enabled;
    view.enable_text = snapshot.enabled ? tr("プリンター出力を無効にする") : tr("プリンター出力を有効にする");
    view.target = stored_target;
    QString pattern;
    QString status;
    // A problem outranks the on and off states. Only "config" omits the word for stopped: "full"
    // with 500 jobs gives "プリンター停止：待ち上限・受付停止／待ち500件".
    if (!snapshot.problem.isEmpty()) {
        pattern = snapshot.problem == QStringLiteral("config") ? tr("プリンター：{status}／待ち{count}件")
                                                               : tr("プリンター停止：{status}／待ち{count}件");
        status = problem_label(snapshot.problem);
    } else if (snapshot.enabled) {
        pattern = tr("プリンターが有効：{status}／待ち{count}件");
        status = target_label(stored_target);
    } else {
        pattern = tr("プリンター：{status}／待ち{count}件");
        status = tr("ui.bd04cf30dace9288");
    }
    view.text = format(pattern, arg(QStringLiteral("status"), status), arg(QStringLiteral("count"), snapshot.waiting));
    view.visible = snapshot.enabled || !snapshot.problem.isEmpty() || snapshot.waiting > 0;
    view.problem = !snapshot.problem.isEmpty();
    // An empty detail leaves a blank line between the heading and the counts.
    view.tooltip = tr("ui.808a48de5106639a") + QChar(u'\n') + snapshot.detail + QChar(u'\n')
                   + format(tr("ui.34fb155752f22403"), arg(QStringLiteral("sent"), snapshot.sent),
                            arg(QStringLiteral("skipped"), snapshot.skipped));
    return view;
}

void enable_output(PrinterSpool &spool, const StationPorts &ports, const std::optional<QString> &radio_port,
                   bool checked)
{
    if (!checked) {
        spool.enable(false);
        return;
    }
    const QString reason = port_problem(ports, spool.settings(), radio_port);
    // The spool's settings are repaired, so an empty port has already been refused by the rule and
    // a false from enable is shown as "busy".
    if (!reason.isEmpty())
        spool.pause(QStringLiteral("config"), reason);
    else if (!spool.enable(true))
        spool.pause(QStringLiteral("busy"));
}

bool choose_target(PrinterSpool &spool, ConfigStore &store, const QString &code)
{
    // A section that is not a map is first replaced by the repaired one,
    // which stays even when the save fails.
    Json section = stored_section(store, PrinterSettings::SECTION).value_or(Json());
    // A missing section arrives as null and takes this path too, so a full set of defaults is
    // written and not a lone target.
    if (!section.is_object()) {
        section = normalize_settings(section);
        store.data[PrinterSettings::SECTION] = section;
    }
    PrinterSettings::store_target(section, code);
    try {
        save_section(store, PrinterSettings::SECTION, std::move(section));
    } catch (const std::exception &error) {
        // Returning here leaves the spool on its previous target, in step with the section that
        // the failed save put back.
        spool.pause(QStringLiteral("config"), error_text(error));
        return false;
    }
    spool.set_target(code);
    return true;
}

QString apply_settings(PrinterSpool &spool, ConfigStore &store, const PrinterSettings &values,
                       const std::optional<QString> &radio_port)
{
    // Tested before the save, so that settings the spool would refuse while busy don't reach the
    // file.
    const Snapshot snapshot = spool.snapshot();
    if (snapshot.enabled || snapshot.waiting > 0)
        return tr("ui.04f581dd836cb994");
    // The rule gets the new values, as the spool still holds the old ones.
    const QString reason = port_problem(StationPorts::of(store.data), values, radio_port);
    if (!reason.isEmpty())
        return reason;
    try {
        // Saves what the spool will use, not what was typed: 200 columns are stored as 80, and
        // configure repairs the same record to the same result.
        save_section(store, PrinterSettings::SECTION, values.repaired().to_json());
    } catch (const std::exception &error) {
        return tr("設定を保存できませんでした。") + QChar(u' ') + error_text(error);
    }
    if (!spool.configure(values))
        return tr("ui.04f581dd836cb994");
    return {};
}

bool test_print(PrinterSpool &spool, const StationPorts &ports, const std::optional<QString> &radio_port,
                const QString &zone)
{
    const QString reason = port_problem(ports, spool.settings(), radio_port);
    if (!reason.isEmpty()) {
        // pause also switches output off, so a test refused by the port rule stops normal printing
        // as well.
        spool.pause(QStringLiteral("config"), reason);
        return false;
    }
    if (spool.submit(QStringLiteral("TEST"), QString::fromLatin1(TEST_TEXT), std::nullopt, zone, true))
        return true;
    // The hint is only for a refusal that set no problem; otherwise it would replace the detail
    // that explains the problem.
    if (spool.snapshot().problem.isEmpty())
        spool.set_detail(tr("ui.1bcb94f2f6c02197"));
    return false;
}

} // namespace ravelk::printer
