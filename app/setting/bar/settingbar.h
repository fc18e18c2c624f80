#pragma once
// The column of eight setting-type buttons at the editor's right edge. A
// button opens or closes its page of the page stack (through s_showSetting,
// which the main window wires), and the bar decides whether the media
// selection can take the current item's settings (s_canSync).

#include "app/mainwindow/observer/datamanagerobserver.h"
#include "app/setting/page/settingwidget2.h"
#include "external/qt_module/basewidget/velanguagemanager.h"

#include <QList>
#include <QMap>
#include <functional>
#include <memory>

class QDialog;
class QPushButton;
class SourceInfo;

class SettingBar : public DataManagerObserver, public velmor::LanguageListen {
    Q_OBJECT
public:
    // Makes the parameter-sync dialog for a source item (-1: the current
    // item), parented to the bar; set by whoever provides that dialog.
    using SyncDialogMaker = std::function<std::unique_ptr<QDialog>(QWidget* parent, int sourceIndex)>;
    static void setSyncDialogMaker(SyncDialogMaker maker);

    explicit SettingBar(QWidget* parent = nullptr);
    ~SettingBar() override;

    void setCurSel(eSettingType type);
    eSettingType curSel() const { return m_selected; }
    // Hides (not disables) the button; closes the panel first when the hidden
    // type is the open one.
    void setTypeEnable(eSettingType type, bool enable);
    void showContent(bool show);
    // Runs the parameter-sync dialog modally for the item at sourceIndex (-1:
    // the current item); the dialog is destroyed when it closes.
    void sync(int sourceIndex = -1);
    SourceInfo getSourceInfo() const;

    bool canSync(const QList<int>& selected, int index);
    bool isSameModeOrvaneZelko(const QList<int>& selected, int index);
    bool isSameModeQuindle(const QList<int>& selected, int index);
    bool isSameModeOrvane(const QList<int>& selected, int index);
    bool isSameMode(const QList<int>& selected, int index);

    QPushButton* button(eSettingType type) const { return m_buttons.value(int(type), nullptr); }
    QWidget* content() const { return m_content; }

    void curJobTypeChange(RenderJob::JobType jobType) override;
    void stitchFrameFinished(QSharedPointer<RenderJob> job) override;
    void mediaEmpty(bool empty) override;
    void onLanguageChange() override;

signals:
    void s_showSetting(eSettingType type);
    void s_canSync(bool can);

public slots:
    void slot_selectIndexChanged(const QList<int>& selected);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QWidget* m_content = nullptr;
    QMap<int, QPushButton*> m_buttons;
    eSettingType m_selected = eSettingNone;
};
