/*
 * Loads the built-in catalogue from the resources compiled into the program, parses and checks it
 * on first use, and hands every caller the same object.
 */
#include "core/catalogue_data.h"

#include <QFile>
#include <mutex>
#include <stdexcept>

// Kept outside the namespace because Q_INIT_RESOURCE declares a function that must be found at
// global scope.
static void init_catalogue_resources()
{
    Q_INIT_RESOURCE(catalogue);
}

namespace ravelk::i18n::detail {

void init_resources()
{
    static std::once_flag once;
    std::call_once(once, [] { init_catalogue_resources(); });
}

const Json &catalogue_data()
{
    // A throw leaves the static uninitialised, so the next call tries again.
    static const Json data = [] {
        init_resources();
        QFile file(QStringLiteral(":/catalogue/catalogue.json"));
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("built-in catalogue data is missing");
        const QByteArray bytes = file.readAll();
        Json parsed = Json::parse(bytes.constData(), bytes.constData() + bytes.size());
        if (!parsed.is_object() || !parsed.contains("entries") || !parsed["entries"].is_array())
            throw std::runtime_error("built-in catalogue data is malformed");
        return parsed;
    }();
    return data;
}

} // namespace ravelk::i18n::detail
