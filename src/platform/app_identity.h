#pragma once
// The taskbar identity of the process (an application user model identifier
// on Windows). Other platforms have no such identity.

namespace ravelk::platform {

// Sets the identity for the whole process before any window exists. True when
// the system accepted it; false when it refused or has no such facility.
bool set_app_user_model_id(const wchar_t *identifier);

} // namespace ravelk::platform
