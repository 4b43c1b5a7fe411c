#pragma once
// Settings files written by the program's Windows versions are in the Windows code page of the machine's
// language, not in UTF-8. These decode such a file so that its accented letters survive.
#include <QByteArray>
#include <QString>

enum class WindowsCodePage {
    Windows1250, // Central European: Czech, Polish, Romanian
    Windows1252, // Western: every other language of the program
};

// The code page a Windows machine set up for the language `languageCode` ("cs", "de" ...) writes in.
WindowsCodePage WindowsCodePageFor(const QString& languageCode);

// "Windows-1250" or "Windows-1252", for the log.
QString WindowsCodePageName(WindowsCodePage codePage);

// True when `bytes` are valid UTF-8 (plain ASCII included).
bool IsValidUtf8(const QByteArray& bytes);

// Decodes `bytes` in `codePage`. Every byte gives a character: the few bytes the code page leaves
// undefined become the control character of the same number, as Windows decodes them.
QString DecodeWindowsCodePage(const QByteArray& bytes, WindowsCodePage codePage);
