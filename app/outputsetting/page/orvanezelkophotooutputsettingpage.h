#pragma once
// Export page for photos of the stereo camera: the format DNG photos are
// converted to (DNG, JPG or TIFF), the file name (one photo only) and the
// folder. Other photos keep a fixed format: HEIC for HEIF, AVIF and JPEG XL
// sources, JPG for the rest.

#include "app/outputsetting/abstractoutputsettingpage.h"
#include "app/outputsetting/page/exportpagekit.h"
#include "external/qt_module/basewidget/velanguagemanager.h"

#include <memory>

class QLabel;
class OrvaneZelkoPhotoOutputSettingPage;
class OrvaneZelkoPhotoOutputSettingPageForm;

class OrvaneZelkoPhotoOutputSettingPagePrivate {
public:
    explicit OrvaneZelkoPhotoOutputSettingPagePrivate(OrvaneZelkoPhotoOutputSettingPage* owner);
    void init();
    void setFileName(const QString& path, bool merged, bool aiDenoise);

    OrvaneZelkoPhotoOutputSettingPage* q;
};

class OrvaneZelkoPhotoOutputSettingPage : public AbstractOutputSettingPage, public velmor::LanguageListen {
    Q_OBJECT
public:
    explicit OrvaneZelkoPhotoOutputSettingPage(QWidget* parent = nullptr);
    ~OrvaneZelkoPhotoOutputSettingPage() override;

    void resetUi() override;
    bool checkInput() override;
    bool isOnlySupportCpu() override;
    bool useOriginResolution() override;
    int getResolutionWidth() override;
    int getResolutionHeight() override;
    int getFormat() override;
    int getDngFormat() override;
    bool outputVideo() const override;
    bool fileNameDefault() override;
    QString getfileName() override;
    bool exportPathDefault() override;
    QString getExportPath() override;
    void onLanguageChange() override;

    OrvaneZelkoPhotoOutputSettingPageForm* form() const { return ui; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class OrvaneZelkoPhotoOutputSettingPagePrivate;
    std::shared_ptr<OrvaneZelkoPhotoOutputSettingPagePrivate> d;
    OrvaneZelkoPhotoOutputSettingPageForm* ui;
};

// The child widgets, built in code.
class OrvaneZelkoPhotoOutputSettingPageForm {
public:
    explicit OrvaneZelkoPhotoOutputSettingPageForm(QWidget* page);

    QWidget* container = nullptr;
    QWidget* formatWidget = nullptr;
    QLabel* formatLabel = nullptr;
    velmor::ComboBox* formatComboBox = nullptr;
    exportpage::NameRow name;
    exportpage::PathRow path;
};
