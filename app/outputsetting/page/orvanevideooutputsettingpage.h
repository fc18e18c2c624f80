/*
 * Declares a page that answers the AbstractOutputSettingPage interface through its overrides and
 * hears about language changes through a second base class. The widgets sit in a separate form
 * object, while flags that all start false sit in a private helper. The helper points back to the
 * page and is its friend, so both can work on the same form.
 */
#pragma once
// Export page for videos of the 360 cameras: size, H.264/H.265/ProRes video
// or a JPG/DNG image sequence, bit rate or ProRes flavour, file name (one
// video only), folder, audio and an extra GPX track.

#include "app/outputsetting/abstractoutputsettingpage.h"
#include "external/qt_module/basewidget/velanguagemanager.h"

#include <memory>

class OrvaneVideoOutputSettingPage;
class OrvaneVideoOutputSettingPageForm;

class OrvaneVideoOutputSettingPagePrivate {
public:
    explicit OrvaneVideoOutputSettingPagePrivate(OrvaneVideoOutputSettingPage* owner);
    void init();
    void execute(const QList<int>& selected);
    void updateCpuNote();

    // Bare pointer back to the page. It does not keep the page alive, so the helper must not be
    // used once the page is destroyed.
    OrvaneVideoOutputSettingPage* q;
    bool m_tenBitSource = false;
    bool m_allRawInterval = false;
    bool m_hasAudio = false;
    bool m_hasGps = false;
    bool m_singleVideo = false;
    bool m_spatialAudio = false;
};

class OrvaneVideoOutputSettingPage : public AbstractOutputSettingPage, public velmor::LanguageListen {
    Q_OBJECT
public:
    explicit OrvaneVideoOutputSettingPage(QWidget* parent = nullptr);
    ~OrvaneVideoOutputSettingPage() override;

    void resetUi() override;
    bool checkInput() override;
    bool isOnlySupportCpu() override;
    bool useOriginResolution() override;
    int getResolutionWidth() override;
    int getResolutionHeight() override;
    int getFormat() override;
    int getDngFormat() override;
    bool outputVideo() const override;
    int getBitrate() override;
    int getBitrateType() override;
    int getProRes() override;
    bool useAmbisonics() const override;
    bool useMute() const override;
    bool useGpxFile() const override;
    bool fileNameDefault() override;
    QString getfileName() override;
    bool exportPathDefault() override;
    QString getExportPath() override;
    void onLanguageChange() override;

    OrvaneVideoOutputSettingPageForm* form() const { return ui; }

public slots:
    void onFormatComboBox(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class OrvaneVideoOutputSettingPagePrivate;
    // Members are initialised in declaration order, so this one comes before ui, and the helper's
    // constructor must not reach for the form.
    std::shared_ptr<OrvaneVideoOutputSettingPagePrivate> d;
    OrvaneVideoOutputSettingPageForm* ui;
};
