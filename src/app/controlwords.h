#pragma once
// The words through which the rest of the program sets the controls of the windows (the
// interface port's setControl), and what each means for each kind of Qt control.
//
// A word is set with the control's signals blocked: a value put into a control by the program
// never fires the control's action as a click or a drag by the user would.

#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QVariant>

class QObject;

namespace app {

// Every word a control may be given:
//   "stringValue", "text"               text of a label, field, button, text view, editable pop-up
//   "title"                             a button's or box's title; a window's title
//   "windowTitle"                       a window's title (outlet "window": the main window)
//   "doubleValue", "minValue", "maxValue", "intValue", "value"
//                                       level bars, progress bars, sliders, spin boxes; intValue
//                                       also writes a number into a text
//   "hidden", "visible", "enabled"      any control or menu item
//   "toolTip"                           any control or menu item: the text shown on hovering, as
//                                       plain text
//   "checked"                           a check box, radio button, checkable item or box
//   "editable"                          whether a text field takes typing
//   "image"                             a picture: a name of the program's own images ("Clean",
//                                       "USBExamine", "menuicon", ...) or a QImage / QPixmap / QIcon
//   "imagePath"                         a picture read from a file; an unreadable file clears it
//   "textColor"                         "red", "label" (the standard colour) or a colour
//   "animating"                         the working spinner
//   "collapsed"                         the status box (shown only while neither hidden nor
//                                       collapsed)
//   "currentIndex"                      tab views, stacks, pop-ups
//   "selectedTag", "selectedTitle"      the item of a pop-up with that tag (item data) or title; a
//                                       settings pop-up (TagPopup) shows none for a value no item
//                                       stands for
//   "opacity", "alphaValue"             0 to 1
//   "bordered"                          a button drawn with or without its bezel, a framed picture
const QStringList& controlWords();

// Sets the word on the control. Answers an empty text when the control took it, otherwise why it
// could not (a word this kind of control has no meaning for, a value of the wrong kind, an image
// name the program does not have).
QString applyControlWord(QObject* control, const QString& word, const QVariant& value);

// One of the program's own images by name ("Clean"), or a null pixmap.
QPixmap namedImage(const QString& name);

} // namespace app
