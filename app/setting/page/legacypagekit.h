#pragma once
// Building blocks shared by the legacy settings pages (included by their
// sources only): small form helpers,
// the edit step that stores a changed copy of the current item's
// configuration with a refresh (no undo record), and the output frame-rate
// row (eleven choices, index kept in em_videoType, 0 the source's own rate).

#include <QGroupBox>
#include <QMap>
#include <QString>

#include <functional>

class QComboBox;
class QRadioButton;
struct RenderConfig;

namespace legacypage {

// A child widget with an object name and, when fixedHeight >= 0, a fixed height.
template <typename T> T* make(QWidget* parent, const char* name, int fixedHeight = -1)
{
    auto* w = new T(parent);
    w->setObjectName(QString::fromLatin1(name));
    if (fixedHeight >= 0) {
        w->setFixedHeight(fixedHeight);
    }
    return w;
}

// A group box of fixed height with a vertical layout (spacing 10, margins
// 20, 30, 0, 0) named layoutName.
QGroupBox* makeGroup(QWidget* parent, const char* name, const char* layoutName, int height);
// Ends the group's layout with a vertical spacer of the given height.
void endGroup(QGroupBox* box, int spacerHeight = 40);
// Adds the widget to the group's layout.
void addToGroup(QGroupBox* box, QWidget* row);

template <typename T> T* addRow(QGroupBox* box, const char* name, int fixedHeight = -1)
{
    auto* w = make<T>(box, name, fixedHeight);
    addToGroup(box, w);
    return w;
}

// Checks or unchecks a radio button of an exclusive group without a signal
// that a user would cause (unchecking lifts the exclusivity for a moment).
void setRadio(QRadioButton* button, bool checked);

QString withoutNewlines(QString text);

// The text of a language key in the current language.
QString lang(const char* key);

// The shared edit step: with no items nothing happens (stamp included);
// otherwise the stamp runs, the change is applied to a copy of the current
// configuration and the copy is stored with a refresh (which also saves).
void edit(const std::function<void(RenderConfig&)>& change, const std::function<void()>& stamp = {});

// Frame-rate choice index to its text: 0 "Original" (the caller puts the
// translated text there), then "23.976" ... "120".
QMap<int, QString> fpsTexts();
// The items of the frame-rate combo box, in index order.
void fillFpsCombo(QComboBox* combo);
// A frame-rate text activated in the combo box: the first choice whose text
// equals it (0 when none); nothing when that is the item's current choice,
// else em_videoType and fps stored with a refresh (fps the chosen rate, or the
// source's own rate for choice 0).
void fpsChoice(const QMap<int, QString>& texts, QComboBox* combo, const QString& text);
// Back to the source's own rate: stores fps and em_videoType 0 with a
// refresh, then puts the rate's text into the combo box (which selects that
// item when one has it, until the refresh selects "Original" again).
void fpsReset(QComboBox* combo);

} // namespace legacypage
