#include "core/i18n.h"

namespace ravelk {

// Until the catalogues are loaded every text is shown as written.
QString tr(const QString &text)
{
    return text;
}

} // namespace ravelk
