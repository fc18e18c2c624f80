#pragma once
// Export page for photos of the 360 cameras: size, one format per kind of
// source file (DNG; JPG, PNG and TIFF; HEIF, AVIF and JPEG XL), file name
// (one photo only), folder and the single-lens unfolded view.

#include "app/outputsetting/abstractoutputsettingpage.h"
#include "external/qt_module/basewidget/velanguagemanager.h"

#include <memory>

class OrvanePhotoOutputSettingPage;
class OrvanePhotoOutputSettingPageForm;

class OrvanePhotoOutputSettingPagePrivate {
public:
    explicit OrvanePhotoOutputSettingPagePrivate(OrvanePhotoOutputSettingPage* owner);
    void init();
    void execute(const QList<int>& selected);

    OrvanePhotoOutputSettingPage* q;
};

class OrvanePhotoOutputSettingPage : public AbstractOutputSettingPage, public velmor::LanguageListen {
    Q_OBJECT
public:
    explicit OrvanePhotoOutputSettingPage(QWidget* parent = nullptr);
    ~OrvanePhotoOutputSettingPage() override;

    void resetUi() override;
    bool checkInput() override;
    bool isOnlySupportCpu() override;
    bool useOriginResolution() override;
    int getResolutionWidth() override;
    int getResolutionHeight() override;
    int getFormat() override;
    int getDngFormat() override;
    int getBmffFormat() override;
    bool outputVideo() const override;
    bool fileNameDefault() override;
    QString getfileName() override;
    bool exportPathDefault() override;
    QString getExportPath() override;
    bool unstitchedPano() override;
    void onLanguageChange() override;

    OrvanePhotoOutputSettingPageForm* form() const { return ui; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class OrvanePhotoOutputSettingPagePrivate;
    std::shared_ptr<OrvanePhotoOutputSettingPagePrivate> d;
    OrvanePhotoOutputSettingPageForm* ui;
};
