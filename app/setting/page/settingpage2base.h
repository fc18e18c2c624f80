#pragma once
// The base of every settings page: an observer of the current item's
// finished frames, a language listener, and the group questions that decide
// whether the page applies to an item. Pages show the configuration carried
// by the current item's finished frames and turn their row edits into undo
// steps and stores of DataManager's current configuration.

#include "app/mainwindow/observer/datamanagerobserver.h"
#include "external/qt_module/basewidget/velanguagemanager.h"

struct RenderConfig;
namespace myWidget {
class AttribItemBase;
}

namespace settingPage2 {

class SettingPage2Base : public DataManagerObserver, public velmor::LanguageListen {
    Q_OBJECT
public:
    explicit SettingPage2Base(QWidget* parent = nullptr);
    ~SettingPage2Base() override;

    void curJobTypeChange(RenderJob::JobType jobType) override;
    // Sets the camera-media kind flags from the job's item.
    void stitchFrameFinished(QSharedPointer<RenderJob> job) override;
    void mediaEmpty(bool empty) override;
    virtual int getGroupCount();
    // True at the first valid group; false for a page without groups.
    virtual bool isValidate(const RenderConfig& config);
    virtual bool isGroupValidate(const RenderConfig& config, int group);
    // Sets the page's options back to their defaults as one undo step.
    virtual void onResetBtnClicked();

    bool isZelkoMedia() const { return m_zelko; }
    bool isOtherMedia() const { return m_other; }
    bool isQuindleVr180Media() const { return m_quindleVr180; }

    // A finished frame a page shows: not an export frame, of the current item.
    static bool isCurrentItemFrame(const QSharedPointer<RenderJob>& job);
    // Whether DataManager holds any item (edits are ignored otherwise).
    static bool hasItem();

signals:
    void s_close();

protected:
    // The head row's buttons: 0 resets the page, 1 closes the panel; clicks
    // of other rows are not the head's.
    void handleHeadClick(myWidget::AttribItemBase* head, myWidget::AttribItemBase* item, int index);

private:
    bool m_zelko = false;
    bool m_other = false;
    bool m_quindleVr180 = false;
};

} // namespace settingPage2
