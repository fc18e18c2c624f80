/*
 * Builds the photo page and fills it from the current selection. The constructor creates the form,
 * wires it through the private helper and sets the texts. resetUi() then decides which rows show,
 * suggests a file name and puts back the saved format. The getters read the widgets directly, so
 * their answers reflect the last resetUi() plus what the user changed since. A hidden name row is
 * the shared sign that default file names are used.
 */
#include "app/outputsetting/page/orvanezelkophotooutputsettingpage.h"

#include "app/project/data/datamanager.h"
#include "app/project/data/outputinfo.h"
#include "app/project/projectmanager.h"
#include "app/vepublicfunc.h"
#include "external/qt_module/basewidget/combobox/combobox.h"

#include <QDebug>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

using namespace exportpage;

OrvaneZelkoPhotoOutputSettingPageForm::OrvaneZelkoPhotoOutputSettingPageForm(QWidget* page)
{
    QVBoxLayout* column = buildColumn(page, 380, &container);
    column->setSpacing(6);
    QVBoxLayout* layout = nullptr;
    formatWidget = addRow(column, "formatWidget", 70, &formatLabel, "formatLabel", &layout);
    formatComboBox = new velmor::ComboBox(formatWidget);
    formatComboBox->setObjectName(QStringLiteral("formatComboBox"));
    formatComboBox->setFixedSize(200, 25);
    // The order of these entries is relied on by resetUi() and getDngFormat(), which translate
    // between index and format code: 0 is DNG, 1 is JPG, 2 is TIFF.
    formatComboBox->addItems({ "DNG", "JPG", "TIFF" });
    layout->addWidget(formatComboBox);
    layout->addStretch(1);
    name.build(column);
    path.build(column, false);
}

OrvaneZelkoPhotoOutputSettingPagePrivate::OrvaneZelkoPhotoOutputSettingPagePrivate(OrvaneZelkoPhotoOutputSettingPage* owner)
    : q(owner)
{
}

void OrvaneZelkoPhotoOutputSettingPagePrivate::init()
{
    VePublicFunc::setComboBoxTrans(q->ui->formatComboBox);
    q->ui->path.connect(q);
}

void OrvaneZelkoPhotoOutputSettingPagePrivate::setFileName(const QString& path, bool merged, bool aiDenoise)
{
    // getExportName() derives the suggestion from the source path and the two flags, and it
    // replaces whatever text was in the edit.
    q->ui->name.edit->setText(q->getExportName(path, merged, aiDenoise));
}

OrvaneZelkoPhotoOutputSettingPage::OrvaneZelkoPhotoOutputSettingPage(QWidget* parent)
    : AbstractOutputSettingPage(parent)
    , d(std::make_shared<OrvaneZelkoPhotoOutputSettingPagePrivate>(this))
    , ui(new OrvaneZelkoPhotoOutputSettingPageForm(this))
{
    // Must run in the constructor body: init() goes through q->ui, and ui is initialised after d.
    // The language call comes last because it writes to the form's labels.
    d->init();
    velmor::VeLanguageManager::instance()->registLanguageListen(this);
    onLanguageChange();
}

OrvaneZelkoPhotoOutputSettingPage::~OrvaneZelkoPhotoOutputSettingPage()
{
    // Unregister before the form goes, because onLanguageChange() writes to widgets through ui.
    velmor::VeLanguageManager::instance()->unregistLanguageListen(this);
    delete ui;
}

void OrvaneZelkoPhotoOutputSettingPage::resetUi()
{
    const OutputParamSlot slot = ProjectManager::instance()->getCurProjData().outputParams.zelkoPhoto;
    ui->formatComboBox->setCurrentIndex(0);
    ui->path.reset();
    const QList<int> selected = DataManager::instance()->getSelectedIndex();
    // With nothing selected, the format and folder are already back to their defaults, but the
    // name and format rows keep the visibility they had.
    if (selected.isEmpty()) {
        qInfo() << "resetUi selectIndexList is empty";
        return;
    }
    int count = 0;
    bool hasDng = false;
    bool hasJpg = false;
    bool merged = false;
    int remembered = -1;
    for (int index : selected) {
        const RenderConfig config = DataManager::instance()->getRenderConfigByIndex(index);
        const SourceInfo& source = config.source_info;
        // Videos in a mixed selection are skipped and not counted, so one photo plus two videos
        // gives count 1 and still shows the name row.
        if (!source.isImage()) {
            continue;
        }
        // Upper-casing makes the match independent of case: "a.dng" and "A.DNG" both count as DNG.
        // A photo with another suffix, such as HEIC, sets neither flag but is still counted.
        const QString suffix = QFileInfo(source.file_name).suffix().toUpper();
        if (suffix == QLatin1String("DNG")) {
            hasDng = true;
        } else if (suffix == QLatin1String("JPG")) {
            hasJpg = true;
        }
        remembered = index;
        // Two or more source files behind one entry mark it as merged. The flag covers the whole
        // loop but is used just when count is 1, so it then describes that single photo.
        if (source.file_names_utf8.size() >= 2) {
            merged = true;
        }
        ++count;
    }
    // The DNG caption appears when both kinds are selected, to make clear that the choice applies
    // to the DNG photos alone. With no DNG the whole row is hidden.
    ui->formatLabel->setText(caption(hasDng && hasJpg ? "Output_Setting_DNG_Format" : "OutputSetting_Format"));
    ui->formatWidget->setVisible(hasDng);
    // With exactly one photo, remembered holds that photo's index, so no further range check is
    // made here.
    if (count == 1) {
        const RenderConfig config = DataManager::instance()->getRenderConfigByIndex(remembered);
        d->setFileName(config.source_info.file_name, merged, config.ai_denoise);
    }
    ui->name.row->setVisible(count == 1);
    // Restored last, because the visibility of the format row is settled only now. A saved format
    // is not applied to a hidden combo box, which stays at index 0.
    if (slot.isSet && visibleWithin(ui->formatComboBox, this)) {
        const int code = slot.output.imageFormat;
        // Inverse of getDngFormat(): IMAGE_JPEG selects 1, IMAGE_TIFF selects 2, and any other
        // saved code falls back to 0, DNG.
        ui->formatComboBox->setCurrentIndex(code == OutputInfo::IMAGE_JPEG ? 1 : code == OutputInfo::IMAGE_TIFF ? 2 : 0);
    }
}

bool OrvaneZelkoPhotoOutputSettingPage::checkInput()
{
    // A hidden name row passes without a check, since its text may be left over from an earlier
    // selection.
    return ui->name.row->isHidden() || isSafeFileName(ui->name.edit->text());
}

bool OrvaneZelkoPhotoOutputSettingPage::isOnlySupportCpu() { return false; }
bool OrvaneZelkoPhotoOutputSettingPage::useOriginResolution() { return false; }
int OrvaneZelkoPhotoOutputSettingPage::getResolutionWidth() { return 0; }
int OrvaneZelkoPhotoOutputSettingPage::getResolutionHeight() { return 0; }
// Fixed answer for photos other than DNG; the combo box affects getDngFormat() alone.
int OrvaneZelkoPhotoOutputSettingPage::getFormat() { return OutputInfo::IMAGE_JPEG; }

int OrvaneZelkoPhotoOutputSettingPage::getDngFormat()
{
    const int index = ui->formatComboBox->currentIndex();
    // Any index other than 0 or 1 yields TIFF, including the -1 of a combo box without a
    // selection.
    return index == 0 ? int(OutputInfo::IMAGE_DNG) : index == 1 ? int(OutputInfo::IMAGE_JPEG) : int(OutputInfo::IMAGE_TIFF);
}

bool OrvaneZelkoPhotoOutputSettingPage::outputVideo() const { return false; }
bool OrvaneZelkoPhotoOutputSettingPage::fileNameDefault() { return ui->name.row->isHidden(); }
QString OrvaneZelkoPhotoOutputSettingPage::getfileName() { return ui->name.edit->text(); }
bool OrvaneZelkoPhotoOutputSettingPage::exportPathDefault() { return ui->path.sourceFolder(); }
QString OrvaneZelkoPhotoOutputSettingPage::getExportPath() { return ui->path.folder(); }

void OrvaneZelkoPhotoOutputSettingPage::resizeEvent(QResizeEvent* event)
{
    AbstractOutputSettingPage::resizeEvent(event);
    // The base class handles the resize first, then the folder row shows its stored folder again.
    ui->path.showStoredFolder();
}

void OrvaneZelkoPhotoOutputSettingPage::onLanguageChange()
{
    ui->formatLabel->setText(caption("OutputSetting_Format"));
    ui->name.label->setText(caption("OutputSetting_FileName"));
    ui->path.retranslate();
}
