#pragma once
// Operator texts by their English wording. A test that expects a catalogue
// text names it by what the operator reads in English; the key behind it is
// looked up in the built-in catalogue, so the test still checks that very
// key, and a wording that is not in the catalogue fails the test.
#include <QString>
#include <QStringView>

namespace ravelk::test
{

// The key ("ui.<hash>") of the one catalogue entry whose English text is
// english. Throws std::logic_error when no such entry exists or when more
// than one has it; source, the Japanese source text, tells apart entries
// that share an English text.
QString ui_key(QStringView english);
QString ui_key(QStringView english, QStringView source);

// The same for a long text, named by how its English text begins: exactly
// one entry's English text may begin so.
QString ui_key_beginning(QStringView english_start);

// tr(ui_key(...)): that entry's text in the display language.
QString ui_text(QStringView english);
QString ui_text(QStringView english, QStringView source);
QString ui_text_beginning(QStringView english_start);

} // namespace ravelk::test
