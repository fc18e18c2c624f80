#pragma once
// The legacy settings page of the maker's 360 cameras: a source summary, a
// colour section for log and HDR footage of the Tarvo Max, and the stitching
// mode, lens calibration, stabilisation, media processing, stitching
// enhancement, output frame rate and audio settings of the current item.
// Every control stores the current item's configuration with a refresh (no
// undo record); the page redraws itself from each finished frame and never
// writes back while it does.

#include "app/setting/page/abstractsettingpage.h"
#include "external/qt_module/basewidget/velanguagemanager.h"

#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <string>

class OrvaneSettingPagePrivate;

class OrvaneSettingPage : public AbstractSettingPage, public velmor::LanguageListen {
    Q_OBJECT
public:
    explicit OrvaneSettingPage(QWidget* parent = nullptr);
    ~OrvaneSettingPage() override;

    void curJobTypeChanged(RenderJob::JobType type) override;
    void stitchFrameFinished(QSharedPointer<RenderJob> job) override;
    bool canSync(const QList<int>& selected, int index) override;
    void onLanguageChange() override;

    // Text helpers of the source summary.
    static QString bitDepthText(int depth);
    // "ISO 100, 1/250s, f/2.8, 0EV" from the EXIF values, as the summary
    // shows it for stills ("Unknown" first when there is no ISO value).
    static QString exposureText(const std::map<std::string, std::string>& exif, bool hdr);
    // "10bit, Rec.2020, HLG, Pro, DR"; sets logOrHdr from the colour profile.
    static QString videoColorText(int depth, int colorProfile, bool hdr, bool* logOrHdr = nullptr);
    // Output colour space of the item from the colour section's choice, and back.
    static int colorSpaceFromChoice(int choice);
    static int choiceFromColorSpace(int colorSpace);

    // Where the free space of the calibration folder and the export folder of
    // the calibration come from; tests replace them.
    using FreeSpaceProbe = std::function<qint64(const QString& folder)>;
    using FolderPicker = std::function<QString(QWidget* parent)>;
    static void setFreeSpaceProbe(FreeSpaceProbe probe);
    static void setFolderPicker(FolderPicker picker);

public slots:
    void onCalibrationTipsBtnClicked();
    void onCalibrationBtnClicked();
    void onCalibrationResetBtnClicked();
    void onCalibrationOutputBtnClicked();

private:
    friend class OrvaneSettingPagePrivate;
    struct Form;
    Form* ui = nullptr;
    std::shared_ptr<OrvaneSettingPagePrivate> d;
};
