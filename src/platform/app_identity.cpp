/*
 * Passes the identifier to the Windows shell and reports whether it was accepted; elsewhere it
 * returns false.
 */
#include "platform/app_identity.h"

#ifdef _WIN32
#include <windows.h>
#include <shobjidl.h>
#endif

namespace ravelk::platform {

bool set_app_user_model_id(const wchar_t *identifier)
{
#ifdef _WIN32
    return SUCCEEDED(SetCurrentProcessExplicitAppUserModelID(identifier));
#else
    (void)identifier;
    return false;
#endif
}

} // namespace ravelk::platform
