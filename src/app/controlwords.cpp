/*
 * Changes one property of a Qt control, named by a word such as "enabled" or "image", from a value
 * held in a QVariant. applyControlWord() looks the word up in a table of setters that is built
 * once, silences the control's signals and runs the setter. The setter converts the value, then
 * tries the control against the classes it knows; the helpers above the table do this with
 * qobject_cast and return false when no class fits. The result is text: kTaken when the word was
 * applied, otherwise a message that names the control and the word.
 */
#include "app/controlwords.h"

#include "app/levelbar.h"
#include "app/statuswidgets.h"
#include "app/tagpopup.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGraphicsOpacityEffect>
#include <QGroupBox>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolButton>

#include <cmath>
#include <functional>

namespace app {

namespace {

// What a setter returns once the word has been applied; a refusal returns the text of cannot() or
// badValue() instead.
const QString kTaken;

// The refusal for a control whose class, or present state, does not fit the word. The class name
// is included because the object name alone does not show why.
QString cannot(QObject* control, const QString& word) {
    return QStringLiteral("%1 (%2) cannot take \"%3\"")
        .arg(control->objectName(), QString::fromLatin1(control->metaObject()->className()), word);
}

// The refusal for a value that cannot be used, whatever the control. The type name tells the text
// "5" from the number 5 in the message.
QString badValue(QObject* control, const QString& word, const QVariant& value) {
    return QStringLiteral("%1 cannot take \"%2\" = %3 (%4)")
        .arg(control->objectName(), word, value.toString(), QString::fromLatin1(value.typeName()));
}

// Text that reads as a number counts too: "12.5" gives 12.5, while "abc" gives nullopt, so callers
// can tell a bad value from a true 0.
std::optional<double> number(const QVariant& value) {
    bool ok = false;
    const double d = value.toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return d;
}

// Stops at the first class that fits. A combo box qualifies while it is editable; otherwise it
// passes through the remaining tests and the answer is false. The two multi-line editors receive
// plain text, so markup in it shows as typed.
bool setText(QObject* control, const QString& text) {
    if (auto* w = qobject_cast<QLabel*>(control))
        w->setText(text);
    else if (auto* w = qobject_cast<QLineEdit*>(control))
        w->setText(text);
    else if (auto* w = qobject_cast<QAbstractButton*>(control))
        w->setText(text);
    else if (auto* w = qobject_cast<QPlainTextEdit*>(control))
        w->setPlainText(text);
    else if (auto* w = qobject_cast<QTextEdit*>(control))
        w->setPlainText(text);
    else if (auto* w = qobject_cast<QComboBox*>(control); w && w->isEditable())
        w->setEditText(text);
    else if (auto* w = qobject_cast<QGroupBox*>(control))
        w->setTitle(text);
    else if (auto* w = qobject_cast<QAction*>(control))
        w->setText(text);
    else
        return false;
    return true;
}

// Being a window is tested first, so a group box shown as a top-level window gets a window title
// and one inside a window gets its own heading. A label is refused here although setText() takes
// it.
bool setTitle(QObject* control, const QString& text) {
    if (auto* w = qobject_cast<QWidget*>(control); w && w->isWindow()) {
        w->setWindowTitle(text);
        return true;
    }
    if (auto* w = qobject_cast<QGroupBox*>(control)) {
        w->setTitle(text);
        return true;
    }
    if (qobject_cast<QAbstractButton*>(control) || qobject_cast<QAction*>(control))
        return setText(control, text);
    return false;
}

// Which of the three values of a ranged control a word sets.
enum class Ranged { Value, Min, Max };

// The range should be set before the value, since Qt judges a value by the range in force: with 0
// to 100, a progress bar ignores 150 and a slider stops at 100.
bool setRanged(QObject* control, Ranged which, double v) {
    if (auto* w = qobject_cast<LevelBar*>(control)) {
        which == Ranged::Value ? w->setDoubleValue(v) : which == Ranged::Min ? w->setMinValue(v) : w->setMaxValue(v);
        return true;
    }
    // The integer controls below get the nearest whole number, halves going away from zero: 2.5
    // becomes 3 and -2.5 becomes -3. Infinity and NaN have no whole number to round to and become
    // 0. The level bar above and the double spin box at the end use v itself, so they keep the
    // fraction.
    const int i = std::isfinite(v) ? static_cast<int>(std::lround(v)) : 0;
    if (auto* w = qobject_cast<QProgressBar*>(control)) {
        which == Ranged::Value ? w->setValue(i) : which == Ranged::Min ? w->setMinimum(i) : w->setMaximum(i);
        return true;
    }
    if (auto* w = qobject_cast<QAbstractSlider*>(control)) {
        which == Ranged::Value ? w->setValue(i) : which == Ranged::Min ? w->setMinimum(i) : w->setMaximum(i);
        return true;
    }
    if (auto* w = qobject_cast<QSpinBox*>(control)) {
        which == Ranged::Value ? w->setValue(i) : which == Ranged::Min ? w->setMinimum(i) : w->setMaximum(i);
        return true;
    }
    if (auto* w = qobject_cast<QDoubleSpinBox*>(control)) {
        which == Ranged::Value ? w->setValue(v) : which == Ranged::Min ? w->setMinimum(v) : w->setMaximum(v);
        return true;
    }
    return false;
}

// A null pixmap can mean two things, and known tells them apart: true with an empty name, which
// asks for no picture, and false with a name that has no image or a value of a type not handled
// here. The "image" setter clears the picture in the first case and reports a bad value in the
// second.
QPixmap pixmapOf(const QVariant& value, bool* known) {
    *known = true;
    switch (value.metaType().id()) {
    case QMetaType::QPixmap:
        return value.value<QPixmap>();
    case QMetaType::QImage:
        return QPixmap::fromImage(value.value<QImage>());
    case QMetaType::QIcon:
        // An icon may hold several sizes, so one has to be asked for; the pixmap returned can be
        // smaller than this.
        return value.value<QIcon>().pixmap(128, 128);
    case QMetaType::QString: {
        const QString name = value.toString();
        if (name.isEmpty())
            return QPixmap();
        QPixmap p = namedImage(name);
        *known = !p.isNull();
        return p;
    }
    default:
        *known = false;
        return QPixmap();
    }
}

bool setPicture(QObject* control, const QPixmap& pixmap) {
    if (auto* w = qobject_cast<QLabel*>(control)) {
        // Fitted into the room the window gave the picture, its shape kept.
        const QSize room = w->maximumSize().boundedTo(QSize(512, 512));
        // Small pictures are enlarged as well as large ones reduced. A 300 by 150 picture becomes
        // 64 by 32 in a label limited to 64 by 64, and 512 by 256 in a label with no limit of its
        // own, where the bound of 512 applies. A null pixmap skips the scaling and clears the
        // label.
        w->setPixmap(pixmap.isNull() ? pixmap
                                     : pixmap.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        return true;
    }
    if (auto* w = qobject_cast<QAbstractButton*>(control)) {
        w->setIcon(pixmap.isNull() ? QIcon() : QIcon(pixmap));
        return true;
    }
    if (auto* w = qobject_cast<QAction*>(control)) {
        w->setIcon(pixmap.isNull() ? QIcon() : QIcon(pixmap));
        return true;
    }
    return false;
}

// Both "hidden" and "visible" end here, the first with its value inverted. A StatusBox is told
// through its own hidden flag, and its test stands first so that the general widget branch does
// not take it.
bool setVisibleWord(QObject* control, bool visible) {
    if (auto* w = qobject_cast<StatusBox*>(control))
        w->setHiddenFlag(!visible);
    else if (auto* w = qobject_cast<QWidget*>(control))
        w->setVisible(visible);
    else if (auto* w = qobject_cast<QAction*>(control))
        w->setVisible(visible);
    else
        return false;
    return true;
}

// "label" is read from the application palette at the time of the call, so a colour already set
// does not follow a later palette change. "red" is caught before Qt's colour names and gives a
// darker shade than Qt's own. An unknown name yields an invalid colour, which the "textColor"
// setter reports as a bad value.
QColor colourOf(const QVariant& value) {
    if (value.metaType().id() == QMetaType::QColor)
        return value.value<QColor>();
    const QString name = value.toString();
    if (name == QLatin1String("label"))
        return QApplication::palette().color(QPalette::WindowText);
    if (name == QLatin1String("red"))
        return QColor(0xd0, 0x1e, 0x1e);
    return QColor::fromString(name);
}

using Setter = std::function<QString(QObject*, const QString& word, const QVariant&)>;

// Built on the first call and constant from then on, so the iterators taken in applyControlWord()
// stay valid. Where two words mean the same, one setter is stored under both.
const QHash<QString, Setter>& setters() {
    static const QHash<QString, Setter> table = [] {
        QHash<QString, Setter> t;
        const Setter text = [](QObject* c, const QString& word, const QVariant& v) {
            return setText(c, v.toString()) ? kTaken : cannot(c, word);
        };
        t.insert(QStringLiteral("stringValue"), text);
        t.insert(QStringLiteral("text"), text);
        t.insert(QStringLiteral("title"), [](QObject* c, const QString& word, const QVariant& v) {
            return setTitle(c, v.toString()) ? kTaken : cannot(c, word);
        });
        t.insert(QStringLiteral("windowTitle"), [](QObject* c, const QString& word, const QVariant& v) {
            auto* w = qobject_cast<QWidget*>(c);
            if (!w || !w->isWindow())
                return cannot(c, word);
            w->setWindowTitle(v.toString());
            return kTaken;
        });
        for (auto [word, which] : {std::pair{"doubleValue", Ranged::Value}, std::pair{"minValue", Ranged::Min},
                                   std::pair{"maxValue", Ranged::Max}}) {
            // which is captured by value because the setter outlives the loop; w here is the word,
            // passed along for the messages.
            t.insert(QString::fromLatin1(word), [which](QObject* c, const QString& w, const QVariant& v) {
                const auto d = number(v);
                if (!d)
                    return badValue(c, w, v);
                return setRanged(c, which, *d) ? kTaken : cannot(c, w);
            });
        }
        const Setter integer = [](QObject* c, const QString& word, const QVariant& v) {
            const auto d = number(v);
            if (!d)
                return badValue(c, word, v);
            // Tried with the unrounded number, so a level bar or double spin box keeps the
            // fraction of 2.7 even under "intValue"; a label or line edit, reached below, shows
            // "3".
            if (setRanged(c, Ranged::Value, *d))
                return kTaken;
            // A number written into a text, as a text field's integer value is.
            if ((qobject_cast<QLabel*>(c) || qobject_cast<QLineEdit*>(c)) &&
                setText(c, QString::number(std::llround(*d))))
                return kTaken;
            return cannot(c, word);
        };
        t.insert(QStringLiteral("intValue"), integer);
        t.insert(QStringLiteral("value"), integer);
        t.insert(QStringLiteral("hidden"), [](QObject* c, const QString& word, const QVariant& v) {
            return setVisibleWord(c, !v.toBool()) ? kTaken : cannot(c, word);
        });
        t.insert(QStringLiteral("visible"), [](QObject* c, const QString& word, const QVariant& v) {
            return setVisibleWord(c, v.toBool()) ? kTaken : cannot(c, word);
        });
        t.insert(QStringLiteral("enabled"), [](QObject* c, const QString& word, const QVariant& v) {
            if (auto* w = qobject_cast<QWidget*>(c))
                w->setEnabled(v.toBool());
            else if (auto* a = qobject_cast<QAction*>(c))
                a->setEnabled(v.toBool());
            else
                return cannot(c, word);
            return kTaken;
        });
        t.insert(QStringLiteral("editable"), [](QObject* c, const QString& word, const QVariant& v) {
            auto* field = qobject_cast<QLineEdit*>(c);
            if (!field)
                return cannot(c, word);
            // Qt stores the opposite property, hence the inversion.
            field->setReadOnly(!v.toBool());
            return kTaken;
        });
        t.insert(QStringLiteral("toolTip"), [](QObject* c, const QString& word, const QVariant& v) {
            // Paths and names from outside: shown as text, never read as markup.
            const QString text = v.toString();
            // The qt wrapper makes Qt treat the tip as rich text whatever it contains, so the
            // escaped characters are turned back and appear as they were given. Empty text stays
            // unwrapped, because an empty tip is what makes Qt show none.
            const QString tip = text.isEmpty() ? text : QStringLiteral("<qt>%1</qt>").arg(text.toHtmlEscaped());
            if (auto* w = qobject_cast<QWidget*>(c))
                w->setToolTip(tip);
            else if (auto* a = qobject_cast<QAction*>(c))
                a->setToolTip(tip);
            else
                return cannot(c, word);
            return kTaken;
        });
        t.insert(QStringLiteral("checked"), [](QObject* c, const QString& word, const QVariant& v) {
            // Qt ignores setChecked() on a control that is not checkable, so that state is tested
            // too and the word is refused rather than lost in silence.
            if (auto* b = qobject_cast<QAbstractButton*>(c); b && b->isCheckable())
                b->setChecked(v.toBool());
            else if (auto* a = qobject_cast<QAction*>(c); a && a->isCheckable())
                a->setChecked(v.toBool());
            else if (auto* g = qobject_cast<QGroupBox*>(c); g && g->isCheckable())
                g->setChecked(v.toBool());
            else
                return cannot(c, word);
            return kTaken;
        });
        t.insert(QStringLiteral("image"), [](QObject* c, const QString& word, const QVariant& v) {
            bool known = false;
            const QPixmap p = pixmapOf(v, &known);
            // Checked before the control is touched, so a misspelt image name leaves the present
            // picture in place.
            if (!known)
                return badValue(c, word, v);
            return setPicture(c, p) ? kTaken : cannot(c, word);
        });
        t.insert(QStringLiteral("imagePath"), [](QObject* c, const QString& word, const QVariant& v) {
            // A file from outside: one that cannot be read shows no picture rather than failing.
            const QString path = v.toString();
            return setPicture(c, path.isEmpty() ? QPixmap() : QPixmap(path)) ? kTaken : cannot(c, word);
        });
        t.insert(QStringLiteral("textColor"), [](QObject* c, const QString& word, const QVariant& v) {
            auto* w = qobject_cast<QWidget*>(c);
            // The class is checked before the colour, so a control of another kind is refused even
            // when the colour is also wrong.
            if (!w || !(qobject_cast<QLabel*>(c) || qobject_cast<QLineEdit*>(c) || qobject_cast<QAbstractButton*>(c)))
                return cannot(c, word);
            const QColor colour = colourOf(v);
            if (!colour.isValid())
                return badValue(c, word, v);
            // Starts from the widget's own palette so that its other colours survive. Labels draw
            // with WindowText, line edits with Text and buttons with ButtonText; setting all three
            // spares a case for each class.
            QPalette p = w->palette();
            p.setColor(QPalette::WindowText, colour);
            p.setColor(QPalette::Text, colour);
            p.setColor(QPalette::ButtonText, colour);
            w->setPalette(p);
            return kTaken;
        });
        t.insert(QStringLiteral("animating"), [](QObject* c, const QString& word, const QVariant& v) {
            auto* s = qobject_cast<Spinner*>(c);
            if (!s)
                return cannot(c, word);
            s->setAnimating(v.toBool());
            return kTaken;
        });
        t.insert(QStringLiteral("collapsed"), [](QObject* c, const QString& word, const QVariant& v) {
            auto* b = qobject_cast<StatusBox*>(c);
            if (!b)
                return cannot(c, word);
            b->setCollapsed(v.toBool());
            return kTaken;
        });
        t.insert(QStringLiteral("currentIndex"), [](QObject* c, const QString& word, const QVariant& v) {
            const auto d = number(v);
            if (!d)
                return badValue(c, word, v);
            // The fraction is cut off here, not rounded as in setRanged(): 1.9 selects index 1.
            // For a combo box, -1 selects nothing.
            const int i = static_cast<int>(*d);
            if (auto* w = qobject_cast<QTabWidget*>(c))
                w->setCurrentIndex(i);
            else if (auto* w = qobject_cast<QStackedWidget*>(c))
                w->setCurrentIndex(i);
            else if (auto* w = qobject_cast<QComboBox*>(c))
                w->setCurrentIndex(i);
            else if (auto* w = qobject_cast<QTabBar*>(c))
                w->setCurrentIndex(i);
            else
                return cannot(c, word);
            return kTaken;
        });
        t.insert(QStringLiteral("selectedTag"), [](QObject* c, const QString& word, const QVariant& v) {
            auto* box = qobject_cast<QComboBox*>(c);
            if (!box)
                return cannot(c, word);
            // The tag is compared as a whole number, so 3.0 finds the item whose data is 3.
            const auto d = number(v);
            if (!d)
                return badValue(c, word, v);
            // A settings pop-up shows no item for a value no item stands for, so that reading it
            // back gives none and the setting is kept.
            if (auto* popup = qobject_cast<TagPopup*>(c)) {
                popup->setSelectedTag(static_cast<int>(*d));
                return kTaken;
            }
            // A tag no item carries leaves the selection as it was.
            if (const int i = box->findData(static_cast<int>(*d)); i >= 0)
                box->setCurrentIndex(i);
            return kTaken;
        });
        t.insert(QStringLiteral("selectedTitle"), [](QObject* c, const QString& word, const QVariant& v) {
            auto* box = qobject_cast<QComboBox*>(c);
            if (!box)
                return cannot(c, word);
            if (auto* popup = qobject_cast<TagPopup*>(c)) {
                popup->setSelectedTitle(v.toString());
                return kTaken;
            }
            // The whole title must match, capitals included. As with a tag, a title no item
            // carries leaves a plain combo box unchanged and still counts as taken.
            if (const int i = box->findText(v.toString()); i >= 0)
                box->setCurrentIndex(i);
            return kTaken;
        });
        // Must be inserted before "alphaValue", which copies this setter out of the table.
        t.insert(QStringLiteral("opacity"), [](QObject* c, const QString& word, const QVariant& v) {
            auto* w = qobject_cast<QWidget*>(c);
            const auto d = number(v);
            if (!w)
                return cannot(c, word);
            if (!d)
                return badValue(c, word, v);
            if (*d >= 1.0) {
                // A fully opaque widget needs no effect, and an installed one would keep sending
                // its drawing through an extra picture. Qt deletes the old effect when it is
                // replaced by null.
                w->setGraphicsEffect(nullptr);
            } else {
                auto* effect = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect());
                // An opacity effect already in place is reused, so going from 0.5 to 0.3 changes
                // one number. An effect of another kind is replaced, as a widget holds one at a
                // time.
                if (!effect) {
                    effect = new QGraphicsOpacityEffect(w);
                    w->setGraphicsEffect(effect);
                }
                // Negative values count as 0, fully transparent; values of 1 or more have been
                // dealt with above.
                effect->setOpacity(std::max(0.0, *d));
            }
            return kTaken;
        });
        // The player images dim a drive button by the name the rest of the program uses.
        t.insert(QStringLiteral("alphaValue"), t.value(QStringLiteral("opacity")));
        // Each class has its own notion of a border. For the two buttons the Qt property means the
        // absence of one, hence the inversion; a tool button without a border still shows one
        // under the mouse. A label gets a box frame or none.
        t.insert(QStringLiteral("bordered"), [](QObject* c, const QString& word, const QVariant& v) {
            const bool on = v.toBool();
            if (auto* b = qobject_cast<QToolButton*>(c))
                b->setAutoRaise(!on);
            else if (auto* b = qobject_cast<QPushButton*>(c))
                b->setFlat(!on);
            else if (auto* f = qobject_cast<QLabel*>(c))
                f->setFrameShape(on ? QFrame::Box : QFrame::NoFrame);
            else
                return cannot(c, word);
            return kTaken;
        });
        return t;
    }();
    return table;
}

} // namespace

// Sorted because a QHash gives its keys in no dependable order. The list is made once, which
// suffices as the table does not change after it is built.
const QStringList& controlWords() {
    static const QStringList words = [] {
        QStringList w = setters().keys();
        w.sort();
        return w;
    }();
    return words;
}

// An unknown word gets its own message, apart from a known word the control's class does not take.
// The control must not be null: the messages read its name.
QString applyControlWord(QObject* control, const QString& word, const QVariant& value) {
    const auto it = setters().constFind(word);
    if (it == setters().constEnd())
        return QStringLiteral("\"%1\" is not a word any control takes (%2)").arg(word, control->objectName());
    // Keeps a change made by the program from reaching the control's own listeners as if the user
    // had made it. The blocker lives until the setter has returned and then restores the earlier
    // state, so a control that was already blocked remains so. Signals of child objects are not
    // held back.
    const QSignalBlocker blocker(control);
    return it.value()(control, word, value);
}

QPixmap namedImage(const QString& name) {
    // A name with a slash could point outside the two resource folders searched below, so it gets
    // no picture, as an empty name does.
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return QPixmap();
    // The name "play" is looked for as play.png in the images folder, then one folder up. When
    // neither has it the result is a null pixmap, which pixmapOf() reports as an unknown name.
    QPixmap picture(QStringLiteral(":/quiven/images/%1.png").arg(name));
    // The logo lives beside the change report, which the sync library builds in.
    if (picture.isNull())
        picture = QPixmap(QStringLiteral(":/quiven/%1.png").arg(name));
    return picture;
}

} // namespace app
