/*
 * Sorts radio models by name into sets that say whether a model can key FSK and by which route,
 * and uses them to decide which RTTY modes to offer and which notice to show. The base sets are
 * written out by hand and the wider ones are joined from them, so a model added to a base set
 * reaches the joined sets by itself. Matching is by exact name: a spelling that differs in one
 * character counts as an unknown model.
 */
#include "rig/fsk_models.h"

namespace ravelk::fsk_models {
namespace {

std::set<QString> join(std::initializer_list<const std::set<QString> *> sets)
{
    std::set<QString> out;
    for (const auto *s : sets)
        out.insert(s->begin(), s->end());
    return out;
}

}  // namespace

const std::set<QString> USB_KEYING = {"IC-705", "IC-7300", "IC-7300MK2", "IC-905",
                                      "IC-9700", "IC-7610", "IC-7760", "IC-7851"};
const std::set<QString> USB_AB = {"IC-705", "IC-7300MK2", "IC-905", "IC-9700", "IC-7610", "IC-7760"};
const std::set<QString> ACC13 = {"IC-7200", "IC-7410", "IC-7100", "IC-9100", "IC-703", "IC-7000",
                                 "IC-706", "IC-706MkII", "IC-706MkIIG", "IC-78", "IC-718"};
const std::set<QString> ACC8 = {"IC-7600", "IC-756PRO", "IC-756PROII", "IC-756PROIII", "IC-746",
                                "IC-7400 / IC-746PRO", "IC-7700", "IC-7800", "IC-756", "IC-761",
                                "IC-765", "IC-775", "IC-781"};
// Built at program start from the sets above it. Objects of one source file are initialised in the
// order they are written, so moving this line above ACC8 would join a set that has not been
// constructed yet.
const std::set<QString> ICOM_FSK = join({&USB_KEYING, &ACC13, &ACC8});
const std::set<QString> AFSK_ONLY = {"IC-910 / IC-910H", "IC-707", "IC-725", "IC-726", "IC-728",
                                     "IC-729", "IC-735", "IC-736", "IC-737", "IC-738", "IC-271",
                                     "IC-275", "IC-375", "IC-471", "IC-475", "IC-575", "IC-820H",
                                     "IC-821H", "IC-970", "IC-1275"};
const std::set<QString> NO_REVERSE = {"IC-761", "IC-765", "IC-781"};
const std::set<QString> KENWOOD_FSK = {"TS-590SG", "TS-890S", "TS-990S"};
const std::set<QString> KENWOOD_USB = {"TS-890S"};
const std::set<QString> YAESU_USB = {"FT-891", "FT-991 / FT-991A", "FTX-1", "FT-710",
                                     "FTDX10", "FTDX101D", "FTDX101MP", "FTDX3000"};
const std::set<QString> YAESU_EXTERNAL = {"FT-450", "FT-950"};
const std::set<QString> YAESU_FSK = join({&YAESU_USB, &YAESU_EXTERNAL});
const std::set<QString> YAESU_AFSK_ONLY = {"FT-817 / FT-817ND", "FT-818ND", "FT-857 / FT-857D"};
const std::set<QString> SUPPORTED = join({&ICOM_FSK, &KENWOOD_FSK, &YAESU_FSK});

QStringList modes_for(const QString &model)
{
    // Asked first because these models are also in ACC8, and so in ICOM_FSK, and would otherwise
    // be offered RTTY-R too. IC-781 gives RTTY alone.
    if (NO_REVERSE.count(model))
        return {QStringLiteral("RTTY")};
    if (ICOM_FSK.count(model) || KENWOOD_FSK.count(model) || YAESU_FSK.count(model))
        return {QStringLiteral("RTTY"), QStringLiteral("RTTY-R")};
    return {};
}

QString warning_key(const QString &model)
{
    if (YAESU_USB.count(model))
        return QStringLiteral("fsk5.usb");
    if (YAESU_EXTERNAL.count(model))
        return QStringLiteral("fsk5.external");
    if (YAESU_AFSK_ONLY.count(model))
        return QStringLiteral("fsk3.afsk_only");
    // Must come before the KENWOOD_FSK test: TS-890S is in both sets and would otherwise get
    // fsk4.external.
    if (KENWOOD_USB.count(model))
        return QStringLiteral("fsk4.usb");
    if (KENWOOD_FSK.count(model))
        return QStringLiteral("fsk4.external");
    if (AFSK_ONLY.count(model))
        return QStringLiteral("fsk3.afsk_only");
    if (ACC13.count(model) || ACC8.count(model))
        return QStringLiteral("fsk3.external");
    if (USB_KEYING.count(model))
        return QStringLiteral("fsk3.usb");
    return QStringLiteral("fsk3.unverified");
}

}  // namespace ravelk::fsk_models
