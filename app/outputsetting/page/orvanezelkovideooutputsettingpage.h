/*
 * Declares the video page in three parts: the page with the interface overrides, a helper for
 * setup and file names, and a form holding the widgets. The page creates the helper and the form,
 * and both the helper and outside callers reach the widgets through the page. The values are not
 * cached in members here; the getters read them from the form when asked.
 */
#pragma once
// Export page for videos of the stereo camera: bit rate, file name (one
// video only), folder and the video-sharing metadata for side-by-side
// output. The format is fixed (H.264 in MP4) and the size follows the
// stereo mode.

#include "app/outputsetting/abstractoutputsettingpage.h"
#include "app/outputsetting/page/exportpagekit.h"
#include "external/qt_module/basewidget/velanguagemanager.h"

#include <memory>

class QCheckBox;
class QLabel;

class OrvaneZelkoVideoOutputSettingPage;
class OrvaneZelkoVideoOutputSettingPageForm;

// Stateless apart from the pointer back to its page. It works on the page's form, so init() and
// setFileName() may be called only once that form exists.
class OrvaneZelkoVideoOutputSettingPagePrivate {
public:
    explicit OrvaneZelkoVideoOutputSettingPagePrivate(OrvaneZelkoVideoOutputSettingPage* owner);
    void init();
    void setFileName(const QString& path, bool merged, bool aiDenoise);

    OrvaneZelkoVideoOutputSettingPage* q;
};

class OrvaneZelkoVideoOutputSettingPage : public AbstractOutputSettingPage, public velmor::LanguageListen {
    Q_OBJECT
public:
    explicit OrvaneZelkoVideoOutputSettingPage(QWidget* parent = nullptr);
    ~OrvaneZelkoVideoOutputSettingPage() override;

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
    bool useYouTubeMetaData() const override;
    bool fileNameDefault() override;
    QString getfileName() override;
    bool exportPathDefault() override;
    QString getExportPath() override;
    void onLanguageChange() override;

    // Hands out the page's own form, which is deleted with the page, so callers must not delete or
    // keep it. The forward declaration is enough here because just the pointer is returned.
    OrvaneZelkoVideoOutputSettingPageForm* form() const { return ui; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class OrvaneZelkoVideoOutputSettingPagePrivate;
    // Declared before ui and so initialised first; swapping the two would change the construction
    // order.
    std::shared_ptr<OrvaneZelkoVideoOutputSettingPagePrivate> d;
    // Owned by the page and deleted in its destructor.
    OrvaneZelkoVideoOutputSettingPageForm* ui;
};

// The child widgets, built in code.
class OrvaneZelkoVideoOutputSettingPageForm {
public:
    explicit OrvaneZelkoVideoOutputSettingPageForm(QWidget* page);

    QWidget* container = nullptr;
    QWidget* formatWidget = nullptr;
    QLabel* formatLabel = nullptr;
    QLabel* formatValueLabel = nullptr;
    exportpage::BitrateRow bitrate;
    exportpage::NameRow name;
    exportpage::PathRow path;
    // Wraps the tick box so that the row can be shown or hidden as a whole.
    QWidget* youtubeWidget = nullptr;
    QCheckBox* youtubeCheckBox = nullptr;
};
