#pragma once
// The run-time messages of the program, fetched by their fixed index in the current interface
// language. New messages can only be appended: code refers to them by number.
#include <QString>

constexpr int LexiconSize = 137;

// Message `index` (0 .. LexiconSize - 1) in the current language; empty for an unknown index.
// Fetch it when it is shown: the text follows the language set by SetCurrentLanguage (language_engine.h).
QString Lexicon(int index);

// The design text (Czech) of message `index`; empty for an unknown index.
QString LexiconDesignText(int index);
