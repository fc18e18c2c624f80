/*
 * Drives the photo page with separate format choices for ordinary images and DNG files. resetUi()
 * first returns the rows to a hidden, default state, then execute() scans the selection, shows the
 * rows that apply and fills the resolution cell, and last the saved formats are put back. That
 * order matters, because execute() mostly shows things and relies on the earlier hiding. The
 * getters and checkInput() read the resulting widget state.
 */
#include "app/outputsetting/page/quindlephotooutputsettingpage.h"

#include "app/outputsetting/cell/resolutionsettingcell.h"
#include "app/outputsetting/outputdatatool.h"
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

QuindlePhotoOutputSettingPageForm::QuindlePhotoOutputSettingPageForm(QWidget* page)
{
    QVBoxLayout* column = buildColumn(page, 420, &container);
    resolutionSettingCell = addResolutionRow(column, &resolutionWidget, &labelResolution);
    imageFormatComboBox = addFormatRow(column, "imageFormatWidget", "imageFormatLabel", "imageFormatComboBox",
        { "JPG", "PNG", "TIFF" }, &imageFormatWidget, &imageFormatLabel);
    dngFormatComboBox = addFormatRow(column, "dngFormatWidget", "dngFormatLabel", "dngFormatComboBox",
        { "DNG", "TIFF" }, &dngFormatWidget, &dngFormatLabel);
    name.build(column);
    path.build(column, false);
}

QuindlePhotoOutputSettingPagePrivate::QuindlePhotoOutputSettingPagePrivate(QuindlePhotoOutputSettingPage* owner)
    : q(owner)
{
}

void QuindlePhotoOutputSettingPagePrivate::init()
{
    VePublicFunc::setComboBoxTrans(q->ui->dngFormatComboBox);
    VePublicFunc::setComboBoxTrans(q->ui->imageFormatComboBox);
    q->ui->path.connect(q);
}

// Scans the selected photos once, gathering which format rows are needed and whether their sizes
// agree, then updates the widgets. Call it after resetUi() has hidden the name and format rows,
// since it returns early without hiding them when no photo is found.
void QuindlePhotoOutputSettingPagePrivate::execute(const QList<int>& selectedIndexes)
{
    if (selectedIndexes.isEmpty()) {
        qDebug() << "execute selectedIndex is empty";
        return;
    }
    QuindlePhotoOutputSettingPageForm* ui = q->ui;
    CellFill fill;
    bool hasDng = false;
    bool hasImage = false;
    int remembered = -1;
    int count = 0;
    for (int index : selectedIndexes) {
        const RenderConfig config = DataManager::instance()->getRenderConfigByIndex(index);
        const SourceInfo& source = config.source_info;
        if (!source.isImage()) {
            continue;
        }
        // A single photo in this mode clears the flag for the whole selection.
        if (config.isEquiMode()) {
            fill.allReframed = false;
        }
        const QString suffix = QFileInfo(source.file_name).suffix().toUpper();
        if (suffix == QLatin1String("DNG")) {
            // DNG and ordinary images are tracked apart, so a mixed selection shows both format
            // rows. A photo with another suffix still counts for the size and the name but asks
            // for no format row.
            hasDng = true;
        } else if (suffix == QLatin1String("JPG") || suffix == QLatin1String("PNG") || suffix == QLatin1String("TIFF")
            || suffix == QLatin1String("TIF")) {
            hasImage = true;
        }
        remembered = source.source_index;
        const auto [w, h] = source.getResolution();
        // The first photo with a positive width becomes the reference for size, ratio and type;
        // later ones are only compared with it.
        if (fill.size.width() <= 0) {
            fill.size = QSize(w, h);
            fill.ratio = config.aspect_ratio;
            fill.type = OutputDataTool::switchResolution(config);
        }
        // For example, 6000x3000 followed by 4000x2000 sets mismatch, and a third photo of
        // 6000x3000 does not clear it. Equal sizes with different aspect ratios count as a
        // mismatch too.
        if (QSize(w, h) != fill.size || !(config.aspect_ratio == fill.ratio)) {
            fill.mismatch = true;
        }
        ++count;
    }
    // Without a photo in the selection remembered is still -1, so this returns before any widget
    // is changed.
    if (remembered < 0 || remembered >= DataManager::instance()->getRenderConfigCount()) {
        qWarning() << QString("imageSourceIndex:%1 is inValid").arg(remembered);
        return;
    }
    const RenderConfig config = DataManager::instance()->getRenderConfigByIndex(remembered);
    // For a single photo, remembered refers to that photo. With more, the row stays hidden as
    // resetUi() left it, and default names apply.
    if (count == 1) {
        ui->name.row->show();
        ui->name.edit->setText(q->getExportName(
            config.source_info.file_name, config.source_info.file_names_utf8.size() >= 2, config.ai_denoise));
    }
    ui->imageFormatWidget->setVisible(hasImage);
    ui->dngFormatWidget->setVisible(hasDng);
    // With both rows visible the plain captions would read the same, so each gets one naming its
    // kind of file.
    if (hasImage && hasDng) {
        ui->imageFormatLabel->setText(caption("Output_Setting_JPG_Format"));
        ui->dngFormatLabel->setText(caption("Output_Setting_DNG_Format"));
    }
    fillCell(ui->resolutionSettingCell, fill, true, false, false, true, true, true);
}

QuindlePhotoOutputSettingPage::QuindlePhotoOutputSettingPage(QWidget* parent)
    : AbstractOutputSettingPage(parent)
    , d(std::make_shared<QuindlePhotoOutputSettingPagePrivate>(this))
    , ui(new QuindlePhotoOutputSettingPageForm(this))
{
    // Follows the initialiser list because init() uses the form. The widgets have no translated
    // captions until onLanguageChange() has run.
    d->init();
    velmor::VeLanguageManager::instance()->registLanguageListen(this);
    onLanguageChange();
}

QuindlePhotoOutputSettingPage::~QuindlePhotoOutputSettingPage()
{
    // Comes before the delete so that no language change can reach a form that is gone.
    velmor::VeLanguageManager::instance()->unregistLanguageListen(this);
    delete ui;
}

void QuindlePhotoOutputSettingPage::resetUi()
{
    const OutputParamSlot slot = ProjectManager::instance()->getCurProjData().outputParams.qndPhoto;
    if (slot.isSet) {
        // The saved size is given to the cell before execute() fills it, unlike the saved formats,
        // which are applied afterwards.
        ui->resolutionSettingCell->setDefaultResolution(slot.output.width, slot.output.height);
    }
    // Back to the plain caption, since execute() may have set the specific ones. After a mixed JPG
    // and DNG selection, a JPG-only one would otherwise keep the JPG caption.
    ui->imageFormatLabel->setText(caption("OutputSetting_Format"));
    ui->dngFormatLabel->setText(caption("OutputSetting_Format"));
    ui->imageFormatComboBox->setCurrentIndex(0);
    ui->imageFormatWidget->hide();
    ui->dngFormatComboBox->setCurrentIndex(0);
    ui->dngFormatWidget->hide();
    ui->name.row->hide();
    ui->path.reset();
    d->execute(DataManager::instance()->getSelectedIndex());
    if (!slot.isSet) {
        return;
    }
    // The range 0 to 2 matches the three entries JPG, PNG and TIFF. Any other saved value, such as
    // -1, is ignored and JPG stays selected.
    if (!ui->imageFormatComboBox->isHidden() && !ui->imageFormatWidget->isHidden() && slot.output.imageFormat >= 0
        && slot.output.imageFormat <= 2) {
        ui->imageFormatComboBox->setCurrentIndex(slot.output.imageFormat);
    }
    if (!ui->dngFormatWidget->isHidden()) {
        // Only two entries exist, so every saved code other than IMAGE_DNG selects TIFF.
        ui->dngFormatComboBox->setCurrentIndex(slot.dngFormat == OutputInfo::IMAGE_DNG ? 0 : 1);
    }
}

bool QuindlePhotoOutputSettingPage::checkInput()
{
    ResolutionSettingCell* cell = ui->resolutionSettingCell;
    // A size is required only when the original one is not used: 1920 by 0 fails, but passes if
    // the cell reports the original size.
    if (!cell->useOrigin() && (cell->getWidth() == 0 || cell->getHeight() == 0)) {
        return false;
    }
    // Default names need no check, so the edit is tested just while its row is shown.
    return fileNameDefault() || isSafeFileName(ui->name.edit->text());
}

bool QuindlePhotoOutputSettingPage::isOnlySupportCpu() { return false; }
bool QuindlePhotoOutputSettingPage::useOriginResolution() { return ui->resolutionSettingCell->useOrigin(); }
int QuindlePhotoOutputSettingPage::getResolutionWidth() { return ui->resolutionSettingCell->getWidth(); }
int QuindlePhotoOutputSettingPage::getResolutionHeight() { return ui->resolutionSettingCell->getHeight(); }
int QuindlePhotoOutputSettingPage::getFormat() { return ui->imageFormatComboBox->currentIndex(); }

int QuindlePhotoOutputSettingPage::getDngFormat()
{
    // Maps the index to a format code, unlike getFormat(), because the two entries do not line up
    // with the image list: index 1 means TIFF here but PNG there.
    return ui->dngFormatComboBox->currentIndex() == 0 ? int(OutputInfo::IMAGE_DNG) : int(OutputInfo::IMAGE_TIFF);
}

bool QuindlePhotoOutputSettingPage::outputVideo() const { return false; }
// Relies on the explicit hiding in resetUi(), which counts even while the page itself is not on
// screen.
bool QuindlePhotoOutputSettingPage::fileNameDefault() { return ui->name.row->isHidden(); }
QString QuindlePhotoOutputSettingPage::getfileName() { return ui->name.edit->text(); }
bool QuindlePhotoOutputSettingPage::exportPathDefault() { return ui->path.sourceFolder(); }
QString QuindlePhotoOutputSettingPage::getExportPath() { return ui->path.folder(); }

void QuindlePhotoOutputSettingPage::resizeEvent(QResizeEvent* event)
{
    AbstractOutputSettingPage::resizeEvent(event);
    // Shows the stored folder again after each resize, once the base class has handled the event.
    ui->path.showStoredFolder();
}

void QuindlePhotoOutputSettingPage::onLanguageChange()
{
    ui->labelResolution->setText(caption("OutputSetting_Resolution"));
    ui->imageFormatLabel->setText(caption("OutputSetting_Format"));
    ui->dngFormatLabel->setText(caption("OutputSetting_Format"));
    ui->name.label->setText(caption("OutputSetting_FileName"));
    ui->path.retranslate();
}
