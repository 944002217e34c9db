#pragma once
// Bounded diagnostics logs under var/diagnostics: one file per category,
// English fixed wording, safe from any thread. Logging never fails the caller.
#include <QString>
#include <array>
#include <exception>
#include <optional>
#include <string_view>

namespace ravelk::diagnostics {

inline constexpr std::array<std::string_view, 11> CATEGORIES = {
    "app", "radio", "audio", "tx", "decode", "ry_skimmer",
    "ry_radar", "integration", "printer", "settings", "update"};
inline constexpr qint64 MAX_BYTES = 500000;
inline constexpr qint64 MAX_TOTAL_BYTES = 12000000;
inline constexpr int MAX_TEXT = 16000;

// Sets the folder (empty: var/diagnostics under the installation root),
// creates it and prunes it. I/O errors are ignored.
void configure(const QString &directory = {});
// The folder records go to.
QString directory();

// Writes one INFO record. Throws std::invalid_argument for an unknown category.
void event(std::string_view category, const QString &message);
// Writes one ERROR record with an error value's text after ": ".
void event(std::string_view category, const QString &message, const QString &error_text);
// Writes one ERROR record with the exception's description on the next lines.
void event(std::string_view category, const QString &message, const std::exception &error);
void event(std::string_view category, const QString &message, std::exception_ptr error);

// Deletes rotated files, oldest first, while the folder is over MAX_TOTAL_BYTES.
void prune();

} // namespace ravelk::diagnostics
