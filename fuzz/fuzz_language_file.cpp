// A language file of arbitrary text (a translator edits them by hand, and a user may drop one in).
// Properties: every key the file lists has a non-empty text, and looking it up with its ASCII letters in
// upper case finds the same text.
#include "fuzz/fuzz_support.h"
#include "i18n/language_file.h"

#include <cstdint>

namespace {

// Window and control names are ASCII; other letters need not survive a change of case and back.
QString AsciiUpper(QString text) {
    for (QChar& c : text)
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - 'a' + 'A');
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray content(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::optional<TLanguageFile> file = TLanguageFile::Parse(content);
    if (!file)
        return 0;
    const QHash<QString, QStringList> keys = file->Keys();
    for (auto section = keys.cbegin(); section != keys.cend(); ++section) {
        for (const QString& key : section.value()) {
            const std::optional<QString> text = file->Text(section.key(), key);
            Require(text && !text->isEmpty(), "a listed key has a text");
            Require(file->Text(AsciiUpper(section.key()), AsciiUpper(key)) == text, "lookups ignore letter case");
        }
    }
    return 0;
}
