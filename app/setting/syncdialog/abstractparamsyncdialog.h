#pragma once
// Base of the small modal dialogs of the older settings panel that copy groups
// of edit settings from one media item (the copied item, or the current one)
// to the other selected items. Each family's dialog shows one check box per
// group that applies, remembers the boxes' states in the user's settings and,
// on "Paste", copies every checked and shown group to every other selected
// item through DataManager.
//
// The owning page writes the sync-condition record on every selection change,
// then calls enterPage(index of the copied item, or -1) and exec().

#include <QDialog>
#include <QString>

#include "external/qt_module/basewidget/velanguagemanager.h"

class QFontMetrics;
class QWidget;

// Facts about the selected items that decide which groups the 360 dialog
// offers; the defaults are those of an empty selection.
struct ParamSyncCondition {
    bool anyStitched = false; // some item is an already stitched camera file
    bool anySingleLens = false; // some item is single-lens media
    bool all360 = true; // every item is 360-degree footage
    bool allFourChannelAudio = true; // every item carries the four-microphone audio
    bool allLensShading = true; // every item is unstitched and needs lens-shading correction
    bool allTarvoMaxColorProfile = true; // every item is a Tarvo Max file in a colour profile above SDR
    bool currentInLog = false; // the current item is selected and in the log profile
    bool othersInLog = true; // every other selected item is in the log profile
};

class AbstractParamSyncDialog : public QDialog, public velmor::LanguageListen {
    Q_OBJECT
public:
    explicit AbstractParamSyncDialog(QWidget* parent = nullptr);
    ~AbstractParamSyncDialog() override;

    // Prepares the dialog for the item at `index` (-1: the current item):
    // shows the groups that apply and restores the stored check states.
    virtual void enterPage(int index) = 0;

    void setSyncCondition(const ParamSyncCondition& condition) { m_condition = condition; }
    const ParamSyncCondition& syncCondition() const { return m_condition; }

    // The text to show on `widget` within `width` pixels, broken into lines
    // where it is wider; empty for a null widget, a width of 0 or less or an
    // empty text.
    static void changeText(const QWidget* widget, const QString& text, QString& out, int width);
    // `text` with a line feed wherever the running width passes width - 5.
    static QString processingText(const QFontMetrics& metrics, const QString& text, int width);

public slots:
    virtual void onPasteBtnClicked() = 0;

protected:
    // The last steps of every family dialog's constructor: joins the language
    // manager (the base leaves it again when destroyed), sets the texts and the
    // style sheet of that file name.
    void finishConstruction(const QString& qssFileName);

    ParamSyncCondition m_condition;
};
