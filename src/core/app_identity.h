#pragma once
// The program's identity: version, taskbar identity and icon.
#include <QString>

class QIcon;

namespace ravelk {

// The program version: the application version, the version the settings
// store writes and the number in the diagnostics start line.
inline constexpr char VERSION[] = "1.29";
// The application name given to the Qt application object.
inline constexpr char APPLICATION_NAME[] = "RAVELK";
// The program file at the top of an installation, as an operator starts it.
#ifdef _WIN32
inline constexpr char PROGRAM_FILE[] = "ravelk.exe";
#else
inline constexpr char PROGRAM_FILE[] = "ravelk";
#endif
// The taskbar identity (Windows application user model identifier).
inline constexpr wchar_t APP_USER_MODEL_ID[] = L"Tarnworks.Ravelk.Desktop";

// Sets the taskbar identity for the process, before any window exists. True
// when the system accepted it; false when it failed or has no such identity.
bool configure_app_identity();
// The program icon: assets/ravelk.ico, or assets/ravelk.png when the first
// cannot be loaded as an icon.
QIcon application_icon();

} // namespace ravelk
