#pragma once
// Translating a window's designed texts. Each text is found by the window's objectName, the control's
// objectName and the property:
//
//   windowTitle, text, title, toolTip, statusTip, whatsThis, placeholderText   of the window, its widgets,
//                                                                               menus and actions
//   <page>.title, <page>.tabToolTip                                             tabs of a QTabWidget
//   <combo>.item0, <combo>.item1 ...                                            items of a QComboBox
//
// The text of a QLineEdit is the user's data and never translated. A text without a translation keeps (or
// gets back) its design text, so a window can be translated again into another language.
class QWidget;
class TLangManEngine;

// Translates `window` and everything in it into the current language of `engine`.
void TranslateWindow(QWidget* window, const TLangManEngine& engine);

// The same with the program's engine.
void TranslateWindow(QWidget* window);
