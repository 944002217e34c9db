
#include "core/error.h"
#include "core/error_text.h"
#include "core/i18n.h"

namespace ravelk {

QString error_text(const std::exception &error)
{
    if (const auto *own = dynamic_cast<const Error *>(&error))
        return tr(own->shown());
    return tr(QString::fromUtf8(error.what()));
}

QString error_text(std::exception_ptr error)
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return error_text(e);
    } catch (...) {
        return tr(QStringLiteral("unknown error"));
    }
}

} // namespace ravelk
