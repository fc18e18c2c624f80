/*
 * Declares an export page split into cooperating classes: the page answers the base class's
 * questions about size, formats, name and folder, a form object holds the child widgets, and a
 * helper with a pointer back to the page receives the list of selected indexes. The page holds
 * both the helper and the form, and hears of language changes as a listener.
 */
#pragma once
// Export page for photos of the second brand's camera: size, the image
// format (JPG, PNG, TIFF) and the DNG format (DNG, TIFF) by the kinds of the
// selected photos, file name (one photo only) and folder.

#include "app/outputsetting/abstractoutputsettingpage.h"
#include "app/outputsetting/page/exportpagekit.h"
#include "external/qt_module/basewidget/velanguagemanager.h"

#include <memory>

class QLabel;
class ResolutionSettingCell;
class QuindlePhotoOutputSettingPage;
class QuindlePhotoOutputSettingPageForm;

class QuindlePhotoOutputSettingPagePrivate {
public:
    explicit QuindlePhotoOutputSettingPagePrivate(QuindlePhotoOutputSettingPage* owner);
    void init();
    void execute(const QList<int>& selectedIndexes);

    // Points back to the page that holds this helper through d, so it is not an owning pointer.
    QuindlePhotoOutputSettingPage* q;
};

// The QObject side must stay first in the base list, because moc requires it; the listener
// interface comes second.
class QuindlePhotoOutputSettingPage : public AbstractOutputSettingPage, public velmor::LanguageListen {
    Q_OBJECT
public:
    explicit QuindlePhotoOutputSettingPage(QWidget* parent = nullptr);
    ~QuindlePhotoOutputSettingPage() override;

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

    QuindlePhotoOutputSettingPageForm* form() const { return ui; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Lets the helper reach the page's private ui through q.
    friend class QuindlePhotoOutputSettingPagePrivate;
    // Members are initialised in declaration order, so ui has no value yet while d is being built;
    // the helper's constructor must not use it.
    std::shared_ptr<QuindlePhotoOutputSettingPagePrivate> d;
    QuindlePhotoOutputSettingPageForm* ui;
};

// The child widgets, built in code.
class QuindlePhotoOutputSettingPageForm {
public:
    explicit QuindlePhotoOutputSettingPageForm(QWidget* page);

    QWidget* container = nullptr;
    QWidget* resolutionWidget = nullptr;
    QLabel* labelResolution = nullptr;
    ResolutionSettingCell* resolutionSettingCell = nullptr;
    QWidget* imageFormatWidget = nullptr;
    QLabel* imageFormatLabel = nullptr;
    velmor::ComboBox* imageFormatComboBox = nullptr;
    QWidget* dngFormatWidget = nullptr;
    QLabel* dngFormatLabel = nullptr;
    velmor::ComboBox* dngFormatComboBox = nullptr;
    exportpage::NameRow name;
    exportpage::PathRow path;
};
