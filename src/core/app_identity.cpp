#include "core/app_identity.h"

#include "core/paths.h"
#include "platform/app_identity.h"

#include <QIcon>
#include <QPixmap>

namespace ravelk {

bool configure_app_identity()
{
    return platform::set_app_user_model_id(APP_USER_MODEL_ID);
}

QIcon application_icon()
{
    for (const char *name : {"assets/ravelk.ico", "assets/ravelk.png"}) {
        // An icon file that cannot be read gives a null pixmap at every size.
        QIcon icon(paths::resource_path(QString::fromLatin1(name)));
        if (!icon.isNull() && !icon.availableSizes().isEmpty() && !icon.pixmap(32, 32).isNull())
            return icon;
    }
    return {};
}

} // namespace ravelk
