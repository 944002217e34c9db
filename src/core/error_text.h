#pragma once
// The one way an error reaches the operator: the text of an exception in the
// display language.
#include <QString>
#include <exception>

namespace ravelk {

// The message of an error translated (for the project's errors, what they
// show): a catalogue key, a Japanese source text or a text already translated
// gives the display language's text; a message the catalogue cannot place
// comes back as it is.
QString error_text(const std::exception &error);
// The same for a stored error; an error of no known kind reads "unknown
// error" and no error at all gives an empty text.
QString error_text(std::exception_ptr error);

} // namespace ravelk
