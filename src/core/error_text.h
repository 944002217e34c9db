#pragma once
// The one way an error reaches the operator: the text of an exception in the
// display language.
#include <QString>
#include <exception>

namespace ravelk {

// How the message of an exception that is not one of the project's errors
// (one the standard library or another library raised) reads.
enum class ForeignText {
    // Looked up in the catalogue like the project's own messages.
    Translated,
    // As the library wrote it, in the system's 8-bit encoding.
    Verbatim,
};

// The message of an error translated (for the project's errors, what they
// show): a catalogue key, a Japanese source text or a text already translated
// gives the display language's text; a message the catalogue cannot place
// comes back as it is. foreign says how another library's message reads.
QString error_text(const std::exception &error, ForeignText foreign = ForeignText::Translated);
// The same for a stored error; an error of no known kind reads unknown
// (translated) and no error at all gives an empty text.
QString error_text(std::exception_ptr error, const QString &unknown = QStringLiteral("unknown error"));

} // namespace ravelk
