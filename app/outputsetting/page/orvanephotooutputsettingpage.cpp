#include "app/outputsetting/page/orvanephotooutputsettingpage.h"

#include "app/outputsetting/cell/resolutionsettingcell.h"
#include "app/outputsetting/outputdatatool.h"
#include "app/outputsetting/page/orvanephotooutputsettingpageform.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/outputinfo.h"
#include "app/project/projectmanager.h"
#include "app/vepublicfunc.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <QCheckBox>
#include <QDebug>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

using namespace exportpage;


OrvanePhotoOutputSettingPageForm::OrvanePhotoOutputSettingPageForm(QWidget* page)
{
    QVBoxLayout* column = buildColumn(page, 560, &container);
    resolutionSettingCell = addResolutionRow(column, &resolutionWidget, &labelResolution);

    dngFormatComboBox = addFormatRow(column, "dngFormatWidget", "dngFormatLabel", "dngFormatComboBox",
        { "DNG", "TIFF", "JPG", "PNG", "EXR" }, &dngFormatWidget, &dngFormatLabel);
    imageFormatComboBox = addFormatRow(column, "imageFormatWidget", "imageFormatLabel", "imageFormatComboBox",
        { "JPG", "PNG", "TIFF" }, &imageFormatWidget, &imageFormatLabel);
    heifFormatComboBox = addFormatRow(column, "heifFormatWidget", "heifFormatLabel", "heifFormatComboBox",
        { "HEIF", "JPG", "PNG" }, &heifFormatWidget, &heifFormatLabel);

    name.build(column);
    path.build(column, false);

    unStitchParamWidget = new QWidget(container);
    unStitchParamWidget->setObjectName(QStringLiteral("unStitchParamWidget"));
    unStitchParamWidget->setFixedHeight(37);
    auto* unstitchLayout = new QHBoxLayout(unStitchParamWidget);
    unstitchLayout->setContentsMargins(20, 0, 0, 0);
    checkBoxUnstitchedPanorama = new QCheckBox(unStitchParamWidget);
    checkBoxUnstitchedPanorama->setObjectName(QStringLiteral("checkBoxUnstitchedPanorama"));
    unstitchLayout->addWidget(checkBoxUnstitchedPanorama);
    unstitchLayout->addStretch(1);
    column->addWidget(unStitchParamWidget);
}

OrvanePhotoOutputSettingPagePrivate::OrvanePhotoOutputSettingPagePrivate(OrvanePhotoOutputSettingPage* owner)
    : q(owner)
{
}

void OrvanePhotoOutputSettingPagePrivate::init()
{
    OrvanePhotoOutputSettingPageForm* ui = q->ui;
    for (QComboBox* box : { static_cast<QComboBox*>(ui->dngFormatComboBox),
             static_cast<QComboBox*>(ui->imageFormatComboBox), static_cast<QComboBox*>(ui->heifFormatComboBox) }) {
        VePublicFunc::setComboBoxTrans(box);
    }
    ui->path.connect(q);
}

void OrvanePhotoOutputSettingPagePrivate::execute(const QList<int>& selected)
{
    if (selected.isEmpty()) {
        qDebug() << "execute selectedIndex is empty";
        return;
    }
    OrvanePhotoOutputSettingPageForm* ui = q->ui;
    bool allUnfoldable = true;
    bool allReframed = true;
    bool hasDng = false;
    bool hasImage = false;
    bool hasHeif = false;
    int count = 0;
    bool mismatch = false;
    int remembered = -1;
    QSize refSize(0, 0);
    EM_RESOLUTION_TYPE refClass = RESOLUTION_NONE;
    float refRatio = 0.0f;
    for (int index : selected) {
        const RenderConfig config = DataManager::instance()->getRenderConfigByIndex(index);
        const SourceInfo& source = config.source_info;
        if (!source.isImage()) {
            continue; // its unfolded-view mark counts as set
        }
        if (config.isEquiMode()) {
            allReframed = false;
        }
        const bool combined = source.metadata && source.metadata->stitched;
        if (!(config.isEquiMode() && !combined)) {
            allUnfoldable = false;
        }
        const QString suffix = QFileInfo(source.file_name).suffix().toUpper();
        if (suffix == "DNG") {
            hasDng = true;
        } else if (suffix == "JPG" || suffix == "JPEG" || suffix == "PNG" || suffix == "TIFF" || suffix == "TIF") {
            hasImage = true;
        } else if (suffix == "HEIC" || suffix == "AVIF" || suffix == "JXL") {
            hasHeif = true;
        }
        remembered = source.source_index;
        const auto [w, h] = source.getResolution();
        const QSize size(w, h);
        const EM_RESOLUTION_TYPE cls = OutputDataTool::switchResolution(config);
        if (refSize == QSize(0, 0)) {
            refSize = size;
            refClass = cls;
            refRatio = config.aspect_ratio;
        }
        if (!mismatch
            && (OutputDataTool::isUseOriginResolution(refSize, size, refRatio, config.aspect_ratio, source)
                || cls != refClass)) {
            mismatch = true;
        }
        ++count;
    }
    if (remembered < 0 || remembered >= DataManager::instance()->getRenderConfigCount()) {
        qWarning() << QString("imageSourceIndex:%1 is inValid").arg(remembered);
        return;
    }
    const RenderConfig config = DataManager::instance()->getRenderConfigByIndex(remembered);
    if (count == 1) {
        ui->name.row->show();
        ui->name.edit->setText(q->getExportName(
            config.source_info.file_name, config.source_info.file_names_utf8.size() >= 2, config.ai_denoise));
    }
    ui->unStitchParamWidget->setVisible(allUnfoldable);
    ui->imageFormatWidget->setVisible(hasImage);
    ui->dngFormatWidget->setVisible(hasDng);
    ui->heifFormatWidget->setVisible(hasHeif);
    if (int(hasDng) + int(hasImage) + int(hasHeif) >= 2) {
        ui->imageFormatLabel->setText(caption("Output_Setting_JPG_Format"));
        ui->dngFormatLabel->setText(caption("Output_Setting_DNG_Format"));
        ui->heifFormatLabel->setText(caption("Output_Setting_HEIF_Format"));
    }
    fillCell(ui->resolutionSettingCell, { mismatch, allReframed, refClass, refSize, refRatio }, false, false, false,
        true, false, true);
}

OrvanePhotoOutputSettingPage::OrvanePhotoOutputSettingPage(QWidget* parent)
    : AbstractOutputSettingPage(parent)
    , d(std::make_shared<OrvanePhotoOutputSettingPagePrivate>(this))
    , ui(new OrvanePhotoOutputSettingPageForm(this))
{
    d->init();
    velmor::VeLanguageManager::instance()->registLanguageListen(this);
    onLanguageChange();
}

OrvanePhotoOutputSettingPage::~OrvanePhotoOutputSettingPage()
{
    velmor::VeLanguageManager::instance()->unregistLanguageListen(this);
    delete ui;
}

void OrvanePhotoOutputSettingPage::resetUi()
{
    const OutputParamSlot slot = ProjectManager::instance()->getCurProjData().outputParams.camPhoto;
    if (slot.isSet) {
        ui->resolutionSettingCell->setDefaultResolution(slot.output.width, slot.output.height);
    }
    for (QLabel* label : { ui->imageFormatLabel, ui->dngFormatLabel, ui->heifFormatLabel }) {
        label->setText(caption("OutputSetting_Format"));
    }
    ui->imageFormatComboBox->setCurrentIndex(0);
    ui->imageFormatWidget->hide();
    ui->dngFormatComboBox->setCurrentIndex(0);
    ui->dngFormatWidget->hide();
    ui->heifFormatComboBox->setCurrentIndex(0);
    ui->heifFormatWidget->hide();
    ui->name.row->hide();
    ui->checkBoxUnstitchedPanorama->setChecked(false);
    ui->unStitchParamWidget->hide();
    ui->path.reset();
    d->execute(DataManager::instance()->getSelectedIndex());

    if (!slot.isSet) {
        return;
    }
    if (visibleWithin(ui->imageFormatComboBox, this) && slot.output.imageFormat >= 0 && slot.output.imageFormat <= 2) {
        ui->imageFormatComboBox->setCurrentIndex(slot.output.imageFormat);
    }
    if (visibleWithin(ui->dngFormatComboBox, this)) {
        const int dng = slot.dngFormat;
        ui->dngFormatComboBox->setCurrentIndex(dng == OutputInfo::IMAGE_DNG ? 0
                : dng == OutputInfo::IMAGE_TIFF                          ? 1
                : dng == OutputInfo::IMAGE_JPEG                          ? 2
                : dng == OutputInfo::IMAGE_PNG                           ? 3
                                                                         : 4);
    }
    if (visibleWithin(ui->heifFormatComboBox, this)) {
        const int heif = slot.heifFormat;
        ui->heifFormatComboBox->setCurrentIndex(heif == OutputInfo::IMAGE_HEIC ? 0 : heif == OutputInfo::IMAGE_JPEG ? 1 : 2);
    }
    if (visibleWithin(ui->checkBoxUnstitchedPanorama, this)) {
        ui->checkBoxUnstitchedPanorama->setChecked(slot.output.unstitchedPano);
    }
}

bool OrvanePhotoOutputSettingPage::checkInput()
{
    ResolutionSettingCell* cell = ui->resolutionSettingCell;
    if (!cell->useOrigin() && (cell->getWidth() == 0 || cell->getHeight() == 0)) {
        return false;
    }
    if (ui->name.row->isHidden()) {
        return true;
    }
    return isSafeFileName(ui->name.edit->text());
}

bool OrvanePhotoOutputSettingPage::isOnlySupportCpu() { return false; }
bool OrvanePhotoOutputSettingPage::useOriginResolution() { return ui->resolutionSettingCell->useOrigin(); }
int OrvanePhotoOutputSettingPage::getResolutionWidth() { return ui->resolutionSettingCell->getWidth(); }
int OrvanePhotoOutputSettingPage::getResolutionHeight() { return ui->resolutionSettingCell->getHeight(); }
int OrvanePhotoOutputSettingPage::getFormat() { return ui->imageFormatComboBox->currentIndex(); }

int OrvanePhotoOutputSettingPage::getDngFormat()
{
    static const int codes[] = { OutputInfo::IMAGE_DNG, OutputInfo::IMAGE_TIFF, OutputInfo::IMAGE_JPEG, OutputInfo::IMAGE_PNG };
    const int index = ui->dngFormatComboBox->currentIndex();
    return index >= 0 && index < 4 ? codes[index] : int(OutputInfo::IMAGE_EXR);
}

int OrvanePhotoOutputSettingPage::getBmffFormat()
{
    const int index = ui->heifFormatComboBox->currentIndex();
    return index == 0 ? int(OutputInfo::IMAGE_HEIC) : index == 1 ? int(OutputInfo::IMAGE_JPEG) : int(OutputInfo::IMAGE_PNG);
}

bool OrvanePhotoOutputSettingPage::outputVideo() const { return false; }
bool OrvanePhotoOutputSettingPage::fileNameDefault() { return ui->name.row->isHidden(); }
QString OrvanePhotoOutputSettingPage::getfileName() { return ui->name.edit->text(); }
bool OrvanePhotoOutputSettingPage::exportPathDefault() { return ui->path.sourceFolder(); }
QString OrvanePhotoOutputSettingPage::getExportPath() { return ui->path.folder(); }
bool OrvanePhotoOutputSettingPage::unstitchedPano() { return ui->checkBoxUnstitchedPanorama->isChecked(); }

void OrvanePhotoOutputSettingPage::resizeEvent(QResizeEvent* event)
{
    AbstractOutputSettingPage::resizeEvent(event);
    ui->path.showStoredFolder();
}

void OrvanePhotoOutputSettingPage::onLanguageChange()
{
    ui->labelResolution->setText(caption("OutputSetting_Resolution"));
    for (QLabel* label : { ui->imageFormatLabel, ui->dngFormatLabel, ui->heifFormatLabel }) {
        label->setText(caption("OutputSetting_Format"));
    }
    ui->name.label->setText(caption("OutputSetting_FileName"));
    ui->path.retranslate();
    ui->checkBoxUnstitchedPanorama->setText(text("OutputSetting_Unstitched_Panorama"));
}
