#pragma once
// The information page: what is known about the current item's media as
// short lines (size, frame rate, bit depth, stills' file type and exposure,
// videos' colour and codec, camera model and firmware), then the path of the
// item's first file as a link that reveals the file.

#include "app/setting/page/settingpage2base.h"

#include <QString>
#include <QVariant>

class SourceInfo;

namespace myWidget {
class AttribList;
class AttribItemBase;
class AttribItemHead;
class AttribItemLabel;
class AttribItemLabels;
} // namespace myWidget

namespace settingPage2 {

class SettingPage2Info : public SettingPage2Base {
    Q_OBJECT
public:
    explicit SettingPage2Info(QWidget* parent = nullptr);
    ~SettingPage2Info() override;

    void curJobTypeChange(RenderJob::JobType jobType) override;
    void stitchFrameFinished(QSharedPointer<RenderJob> job) override;
    void mediaEmpty(bool empty) override;
    int getGroupCount() override;
    bool isGroupValidate(const RenderConfig& config, int group) override;
    void onLanguageChange() override;

    void updateInformationOrvano(const SourceInfo& info);
    void updateInformationZelko(const SourceInfo& info);
    void updateInformationQuindle(const SourceInfo& info);
    // Reveals the shown item's first file.
    void locateFile();

    myWidget::AttribList* list() const { return m_list; }
    myWidget::AttribItemLabels* linesRow() const { return m_lines; }
    myWidget::AttribItemLabel* pathRow() const { return m_path; }
    const QString& path() const { return m_filePath; }

public slots:
    void slot_attribChanged(myWidget::AttribItemBase* item, int index, const QVariant& value, int extra);
    void slot_attribClicked(myWidget::AttribItemBase* item, int index);

private:
    void showLines(const QStringList& lines);

    myWidget::AttribList* m_list = nullptr;
    myWidget::AttribItemHead* m_head = nullptr;
    myWidget::AttribItemBase* m_space = nullptr;
    myWidget::AttribItemLabels* m_lines = nullptr;
    myWidget::AttribItemLabel* m_path = nullptr;
    QString m_filePath;
};

} // namespace settingPage2
