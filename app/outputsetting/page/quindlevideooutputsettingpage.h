/*
 * Declares a video export page whose work is shared between the page, which answers the base
 * class's questions, a form that holds the widgets, and a helper that scans the selection and
 * updates the codec tip. The helper reaches the form through its pointer to the page, so the form
 * must exist before init is called. What the scan learns about bit depth is kept in the helper and
 * read by the page.
 */
#pragma once
// Export page for videos of the second brand's camera: size, H.264 or H.265
// in MP4, bit rate, file name (one video only) and folder.

#include "app/outputsetting/abstractoutputsettingpage.h"
#include "app/outputsetting/page/exportpagekit.h"
#include "external/qt_module/basewidget/velanguagemanager.h"

#include <memory>

class QLabel;
class ResolutionSettingCell;
class QuindleVideoOutputSettingPage;
class QuindleVideoOutputSettingPageForm;

class QuindleVideoOutputSettingPagePrivate {
public:
    explicit QuindleVideoOutputSettingPagePrivate(QuindleVideoOutputSettingPage* owner);
    void init();
    // Reads the selection and fills the size cell and, for a single video, the name. It does not
    // build the format list; resetUi does that afterwards.
    void execute(const QList<int>& selectedIndexes);
    void updateTip();

    QuindleVideoOutputSettingPage* q;
    // True while the format list offers H265 alone. Row numbers are then one lower than codec
    // numbers, so code that converts between them must take this flag into account.
    bool m_tenBitSource = false;
};

class QuindleVideoOutputSettingPage : public AbstractOutputSettingPage, public velmor::LanguageListen {
    Q_OBJECT
public:
    explicit QuindleVideoOutputSettingPage(QWidget* parent = nullptr);
    ~QuindleVideoOutputSettingPage() override;

    void resetUi() override;
    bool checkInput() override;
    bool isOnlySupportCpu() override;
    bool useOriginResolution() override;
    int getResolutionWidth() override;
    int getResolutionHeight() override;
    // Returns a codec number, not the bare row of the combo box.
    int getFormat() override;
    int getDngFormat() override;
    bool outputVideo() const override;
    int getBitrate() override;
    int getBitrateType() override;
    int getProRes() override;
    // True when the name row is hidden, which means getfileName has no user choice to report.
    bool fileNameDefault() override;
    QString getfileName() override;
    bool exportPathDefault() override;
    QString getExportPath() override;
    void onLanguageChange() override;

    QuindleVideoOutputSettingPageForm* form() const { return ui; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class QuindleVideoOutputSettingPagePrivate;
    std::shared_ptr<QuindleVideoOutputSettingPagePrivate> d;
    // Created in the constructor and deleted in the destructor; form() lends it out without giving
    // it away.
    QuindleVideoOutputSettingPageForm* ui;
};

// The child widgets, built in code.
class QuindleVideoOutputSettingPageForm {
public:
    explicit QuindleVideoOutputSettingPageForm(QWidget* page);

    QWidget* container = nullptr;
    QWidget* resolutionWidget = nullptr;
    QLabel* labelResolution = nullptr;
    ResolutionSettingCell* resolutionSettingCell = nullptr;
    QWidget* formatWidget = nullptr;
    QLabel* labelFormat = nullptr;
    velmor::ComboBox* formatComboBox = nullptr;
    QLabel* tipsLabel = nullptr;
    exportpage::BitrateRow bitrate;
    QWidget* proresWidget = nullptr;
    QLabel* labelPreset = nullptr;
    velmor::ComboBox* proresComboBox = nullptr;
    exportpage::NameRow name;
    exportpage::PathRow path;
};
