#include "app/outputsetting/page/orvanevideooutputsettingpage.h"

#include "app/outputsetting/cell/resolutionsettingcell.h"
#include "app/outputsetting/outputdatatool.h"
#include "app/outputsetting/page/exportpagekit.h"
#include "app/outputsetting/page/orvanevideooutputsettingpageform.h"
#include "app/project/data/datamanager.h"
#include "external/qt_module/basewidget/combobox/combobox.h"
#include "external/qt_module/basewidget/lineedit/numberlineedit.h"
#include "app/project/data/outputinfo.h"
#include "app/project/projectmanager.h"
#include "app/vepublicfunc.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <QCheckBox>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

using namespace exportpage;

OrvaneVideoOutputSettingPageForm::OrvaneVideoOutputSettingPageForm(QWidget* page)
{
    QVBoxLayout* column = buildColumn(page, 576, &container);
    resolutionSettingCell = addResolutionRow(column, &resolutionWidget, &labelResolution);
    QVBoxLayout* layout = nullptr;

    formatComboBox = addVideoFormatRow(column, &formatWidget, &labelFormat, &tipsLabel);

    bitrate.build(column, "labelBitrate", "bitrateLineEdit");

    proresWidget = addRow(column, "proresWidget", 70, &labelPreset, "labelPreset", &layout);
    proresComboBox = new velmor::ComboBox(proresWidget);
    proresComboBox->setObjectName(QStringLiteral("proresComboBox"));
    proresComboBox->setFixedSize(200, 25);
    proresComboBox->addItems({ "422 HQ", "422", "422 LT", "422 Proxy" });
    layout->addWidget(proresComboBox);
    layout->addStretch(1);

    name.build(column);
    path.build(column, true);

    audioWidget = addRow(column, "audioWidget", 70, &audioLabel, "audioLabel", &layout);
    audioComboBox = new velmor::ComboBox(audioWidget);
    audioComboBox->setObjectName(QStringLiteral("audioComboBox"));
    audioComboBox->setFixedSize(200, 25);
    layout->addWidget(audioComboBox);
    layout->addStretch(1);

    applyWidget = new QWidget(container);
    applyWidget->setObjectName(QStringLiteral("applyWidget"));
    applyWidget->setFixedHeight(42);
    auto* applyLayout = new QHBoxLayout(applyWidget);
    applyLayout->setContentsMargins(0, 0, 0, 0);
    applyLayout->setSpacing(10);
    gpxLabel = new QLabel(applyWidget);
    gpxLabel->setObjectName(QStringLiteral("gpxLabel"));
    gpxLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    gpxCheckBox = new QCheckBox(applyWidget);
    gpxCheckBox->setObjectName(QStringLiteral("gpxCheckBox"));
    applyLayout->addWidget(gpxLabel);
    applyLayout->addWidget(gpxCheckBox);
    applyLayout->addStretch(1);
    column->addWidget(applyWidget);
}

OrvaneVideoOutputSettingPagePrivate::OrvaneVideoOutputSettingPagePrivate(OrvaneVideoOutputSettingPage* owner)
    : q(owner)
{
}

void OrvaneVideoOutputSettingPagePrivate::init()
{
    OrvaneVideoOutputSettingPageForm* ui = q->ui;
    for (QComboBox* box : { static_cast<QComboBox*>(ui->formatComboBox), static_cast<QComboBox*>(ui->proresComboBox),
             static_cast<QComboBox*>(ui->audioComboBox) }) {
        VePublicFunc::setComboBoxTrans(box);
    }
    ui->proresWidget->hide();
    ui->bitrate.connect(q);
    ui->tipsLabel->hide();
    ui->formatWidget->setFixedHeight(70);
    ui->audioComboBox->addItem(QString(), 0);
    ui->audioComboBox->addItem(QString(), 1);
    ui->audioComboBox->addItem(QString(), 2);
    ui->path.connect(q);
    QObject::connect(ui->formatComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), q,
        &OrvaneVideoOutputSettingPage::onFormatComboBox);
    QObject::connect(ui->resolutionSettingCell, &ResolutionSettingCell::resolutionChange, q, [this] { updateCpuNote(); });
}

void OrvaneVideoOutputSettingPagePrivate::updateCpuNote()
{
    const bool cpu = q->isOnlySupportCpu();
    q->ui->tipsLabel->setVisible(cpu);
    q->ui->formatWidget->setFixedHeight(cpu ? 86 : 70);
}

void OrvaneVideoOutputSettingPagePrivate::execute(const QList<int>& selected)
{
    if (selected.isEmpty()) {
        qDebug() << "execute selectedIndex is empty";
        return;
    }
    OrvaneVideoOutputSettingPageForm* ui = q->ui;
    bool allReframed = true;
    bool mismatch = false;
    int remembered = -1;
    int count = 0;
    QSize refSize(0, 0);
    EM_RESOLUTION_TYPE refClass = RESOLUTION_NONE;
    float refRatio = 0.0f;
    for (int index : selected) {
        const RenderConfig config = DataManager::instance()->getRenderConfigByIndex(index);
        const SourceInfo& source = config.source_info;
        if (!source.isVideo()) {
            continue;
        }
        if (config.isEquiMode()) {
            allReframed = false;
        }
        if (source.media_type != SourceInfo::MEDIA_TYPE_RAW_INTERVAL) {
            m_allRawInterval = false;
        }
        if (source.metadata && !source.metadata->videoInfo.gpsRecords.empty()) {
            m_hasGps = true;
        }
        remembered = source.source_index;
        const auto [w, h] = source.getResolution();
        const QSize size(w, h);
        const EM_RESOLUTION_TYPE cls = OutputDataTool::switchResolution(config);
        const float ratio = config.aspect_ratio;
        if (refSize.width() == 0) {
            refSize = size;
            refClass = cls;
            refRatio = ratio;
        }
        if (size != refSize || cls != refClass || !(ratio == refRatio)) {
            mismatch = true;
        }
        if (source.bit_depth == 1) {
            m_tenBitSource = true;
        }
        if (source.audio_stream || (source.metadata && !source.metadata->videoInfo.audioStreamIdx.empty())) {
            m_hasAudio = true;
        }
        ++count;
        if (m_spatialAudio && !(config.isEquiMode() && source.has_ambisonic)) {
            m_spatialAudio = false;
        }
    }
    if (remembered < 0 || remembered >= DataManager::instance()->getRenderConfigCount()) {
        qWarning() << QString("videoSourceIndex:%1 is inValid").arg(remembered);
        return;
    }
    const RenderConfig config = DataManager::instance()->getRenderConfigByIndex(remembered);
    if (count == 1) {
        m_singleVideo = true;
        ui->name.row->show();
        ui->name.edit->setText(q->getExportName(config.source_info.file_name, false, config.ai_denoise));
    }
    fillCell(ui->resolutionSettingCell, { mismatch, allReframed, refClass, refSize, refRatio }, false,
        config.source_info.isSingleMedia(), config.source_info.isVR180Media(), false, false, false);
}

OrvaneVideoOutputSettingPage::OrvaneVideoOutputSettingPage(QWidget* parent)
    : AbstractOutputSettingPage(parent)
    , d(std::make_shared<OrvaneVideoOutputSettingPagePrivate>(this))
    , ui(new OrvaneVideoOutputSettingPageForm(this))
{
    d->init();
    velmor::VeLanguageManager::instance()->registLanguageListen(this);
    onLanguageChange();
}

OrvaneVideoOutputSettingPage::~OrvaneVideoOutputSettingPage()
{
    velmor::VeLanguageManager::instance()->unregistLanguageListen(this);
    delete ui;
}

void OrvaneVideoOutputSettingPage::resetUi()
{
    const OutputParamSlot slot = ProjectManager::instance()->getCurProjData().outputParams.camVideo;
    if (slot.isSet) {
        ui->resolutionSettingCell->setDefaultResolution(slot.output.width, slot.output.height);
    }
    d->m_tenBitSource = false;
    d->m_allRawInterval = true;
    d->m_hasAudio = false;
    d->m_hasGps = false;
    d->m_singleVideo = false;
    d->m_spatialAudio = true;
    ui->name.row->hide();
    ui->path.reset();
    d->execute(DataManager::instance()->getSelectedIndex());

    ui->formatComboBox->clear();
    if (!d->m_tenBitSource) {
        ui->formatComboBox->addItem(QStringLiteral("MP4(H264)"));
    }
    ui->formatComboBox->addItem(QStringLiteral("MP4(H265)"));
    ui->formatComboBox->addItem(QStringLiteral("MOV(ProRes)"));
    if (d->m_allRawInterval) {
        ui->formatComboBox->addItem(text("Output_Setting_Timelapse_Raw_Format_DNG"));
    }
    ui->formatComboBox->addItem(text("Output_Setting_Timelapse_Raw_Format_JPG"));
    ui->formatComboBox->setCurrentIndex(d->m_tenBitSource ? 0 : 1);

    if (slot.isSet && visibleWithin(ui->formatComboBox, this)) {
        if (slot.output.outputType == OutputInfo::OUTPUT_IMAGE) {
            ui->formatComboBox->setCurrentIndex(d->m_tenBitSource ? 2 : 3);
        } else {
            const int i = slot.output.videoCodec - (d->m_tenBitSource ? 1 : 0);
            if (i >= 0 && i < ui->formatComboBox->count()) {
                ui->formatComboBox->setCurrentIndex(i);
            }
        }
    }
    const QString current = ui->formatComboBox->currentText().toLower();
    const bool sequence = current.contains("jpg") || current.contains("dng");
    ui->resolutionSettingCell->setProRes(current.contains("prores"), true);
    ui->name.row->setVisible(!sequence && d->m_singleVideo);
    ui->applyWidget->setVisible(!sequence && d->m_hasGps);

    const int spatial = ui->audioComboBox->findData(1);
    if (d->m_spatialAudio && spatial < 0) {
        ui->audioComboBox->insertItem(1, text("Output_Setting_Atmos"), 1);
    } else if (!d->m_spatialAudio && spatial >= 0) {
        ui->audioComboBox->removeItem(spatial);
    }

    if (slot.isSet) {
        if (visibleWithin(ui->bitrate.combo, this)) {
            ui->bitrate.restore(slot.output.bitrateType, slot.output.bitrate);
        }
        if (visibleWithin(ui->proresComboBox, this)) {
            ui->proresComboBox->setCurrentIndex(slot.output.prores);
        }
        if (visibleWithin(ui->audioComboBox, this)) {
            if (slot.output.ambisonicAudio && d->m_spatialAudio) {
                ui->audioComboBox->setCurrentIndex(1);
            } else if (slot.output.muteAudio) {
                ui->audioComboBox->setCurrentIndex(d->m_spatialAudio ? 2 : 1);
            } else {
                ui->audioComboBox->setCurrentIndex(0);
            }
        }
    } else {
        ui->bitrate.combo->setCurrentIndex(1);
        ui->proresComboBox->setCurrentIndex(0);
        ui->audioComboBox->setCurrentIndex(0);
    }
}

void OrvaneVideoOutputSettingPage::onFormatComboBox(int)
{
    d->updateCpuNote();
    const QString current = ui->formatComboBox->currentText().toLower();
    const bool sequence = current.contains("jpg") || current.contains("dng");
    const bool proRes = current.contains("prores");
    ui->audioWidget->setVisible(!sequence && d->m_hasAudio);
    ui->bitrate.row->setVisible(!sequence && !proRes);
    ui->proresWidget->setVisible(proRes && !sequence);
    ui->name.row->setVisible(!sequence && d->m_singleVideo);
    ui->applyWidget->setVisible(!sequence && d->m_hasGps);
    ui->resolutionSettingCell->setProRes(proRes, false);
}

bool OrvaneVideoOutputSettingPage::checkInput()
{
    ResolutionSettingCell* cell = ui->resolutionSettingCell;
    if (!cell->useOrigin() && (cell->getWidth() == 0 || cell->getHeight() == 0)) {
        return false;
    }
    if (ui->bitrate.customTooLow()) {
        return false;
    }
    if (ui->name.row->isHidden()) {
        return true;
    }
    return isSafeFileName(ui->name.edit->text());
}

bool OrvaneVideoOutputSettingPage::isOnlySupportCpu()
{
    ResolutionSettingCell* cell = ui->resolutionSettingCell;
    const bool origin = cell->useOrigin();
    const int w = cell->getWidth();
    const int h = cell->getHeight();
    qDebug() << "1" << (origin ? "true" : "false") << "2" << w << "3:" << h;
    return ui->formatComboBox->currentText().toLower().contains("264") && (origin || w > 3840 || h > 3840);
}

bool OrvaneVideoOutputSettingPage::useOriginResolution() { return ui->resolutionSettingCell->useOrigin(); }
int OrvaneVideoOutputSettingPage::getResolutionWidth() { return ui->resolutionSettingCell->getWidth(); }
int OrvaneVideoOutputSettingPage::getResolutionHeight() { return ui->resolutionSettingCell->getHeight(); }

int OrvaneVideoOutputSettingPage::getFormat()
{
    const QString current = ui->formatComboBox->currentText().toLower();
    if (current.contains("jpg")) {
        return OutputInfo::IMAGE_JPEG;
    }
    if (current.contains("dng")) {
        return OutputInfo::IMAGE_DNG;
    }
    return ui->formatComboBox->currentIndex() + (d->m_tenBitSource ? 1 : 0);
}

int OrvaneVideoOutputSettingPage::getDngFormat() { return -1; }

bool OrvaneVideoOutputSettingPage::outputVideo() const
{
    const QString current = ui->formatComboBox->currentText().toLower();
    return !(current.contains("jpg") || current.contains("dng"));
}

int OrvaneVideoOutputSettingPage::getBitrate() { return ui->bitrate.edit->text().toInt(); }
int OrvaneVideoOutputSettingPage::getBitrateType() { return ui->bitrate.combo->currentIndex(); }
int OrvaneVideoOutputSettingPage::getProRes() { return ui->proresComboBox->currentIndex(); }
bool OrvaneVideoOutputSettingPage::useAmbisonics() const { return ui->audioComboBox->currentData().toInt() == 1; }
bool OrvaneVideoOutputSettingPage::useMute() const { return ui->audioComboBox->currentData().toInt() == 2; }
bool OrvaneVideoOutputSettingPage::useGpxFile() const { return ui->gpxCheckBox->isChecked(); }
bool OrvaneVideoOutputSettingPage::fileNameDefault() { return ui->name.row->isHidden(); }
QString OrvaneVideoOutputSettingPage::getfileName() { return ui->name.edit->text(); }
bool OrvaneVideoOutputSettingPage::exportPathDefault() { return ui->path.sourceFolder(); }
QString OrvaneVideoOutputSettingPage::getExportPath() { return ui->path.folder(); }

void OrvaneVideoOutputSettingPage::resizeEvent(QResizeEvent* event)
{
    AbstractOutputSettingPage::resizeEvent(event);
    ui->path.showStoredFolder();
}

void OrvaneVideoOutputSettingPage::onLanguageChange()
{
    ui->labelResolution->setText(caption("OutputSetting_Resolution"));
    ui->labelFormat->setText(caption("OutputSetting_Format"));
    ui->name.label->setText(caption("OutputSetting_FileName"));
    ui->path.retranslate();
    ui->bitrate.retranslate();
    ui->labelPreset->setText(caption("OutputSetting_Preset"));
    ui->audioLabel->setText(caption("Output_Setting_Audio"));
    ui->gpxLabel->setText(caption("Output_Setting_Apply"));
    ui->tipsLabel->setText(text("OutputSetting_The_quality_of_H_264_coding_is_poor_for_resolutions_greater_than_4K"));
    ui->gpxCheckBox->setText(text("Output_Setting_DPX_File"));
    const char* audio[] = { "Output_Setting_Stereo", "Output_Setting_Atmos", "Output_Setting_Mute" };
    for (int i = 0; i < ui->audioComboBox->count(); ++i) {
        const int data = ui->audioComboBox->itemData(i).toInt();
        if (data >= 0 && data < 3) {
            ui->audioComboBox->setItemText(i, text(audio[data]));
        }
    }
}
