/*
 * Builds the video export page, fills it from the current selection and reads the user's choices
 * back. resetUi drives the filling: it restores a saved size, lets execute scan the selected
 * videos, then rebuilds the format list from what the scan found. Later changes of format or size
 * reach signal handlers that keep the tip and the rows in step. The getters read the widgets
 * directly, so the widgets hold the state, apart from m_tenBitSource, which shifts the format
 * numbers.
 */
#include "app/outputsetting/page/quindlevideooutputsettingpage.h"

#include "app/outputsetting/cell/resolutionsettingcell.h"
#include "app/outputsetting/outputdatatool.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/outputinfo.h"
#include "app/project/projectmanager.h"
#include "app/vepublicfunc.h"
#include "external/qt_module/basewidget/combobox/combobox.h"
#include "external/qt_module/basewidget/lineedit/numberlineedit.h"

#include <QDebug>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

using namespace exportpage;

QuindleVideoOutputSettingPageForm::QuindleVideoOutputSettingPageForm(QWidget* page)
{
    QVBoxLayout* column = buildColumn(page, 480, &container);
    resolutionSettingCell = addResolutionRow(column, &resolutionWidget, &labelResolution);
    QVBoxLayout* layout = nullptr;
    formatComboBox = addVideoFormatRow(column, &formatWidget, &labelFormat, &tipsLabel);
    bitrate.build(column, "labelBitrate", "bitrateLineEdit");
    proresWidget = addRow(column, "proresWidget", 70, &labelPreset, "labelPreset", &layout);
    proresComboBox = new velmor::ComboBox(proresWidget);
    proresComboBox->setObjectName(QStringLiteral("proresComboBox"));
    proresComboBox->addItems({ "422 HQ", "422", "422 LT", "422 Proxy" });
    layout->addWidget(proresComboBox);
    layout->addStretch(1);
    name.build(column);
    path.build(column, true);
}

QuindleVideoOutputSettingPagePrivate::QuindleVideoOutputSettingPagePrivate(QuindleVideoOutputSettingPage* owner)
    : q(owner)
{
}

// Must run after the form exists, since it works on q->ui. The tip and the ProRes row start
// hidden, and the handlers below bring them up when a choice calls for them.
void QuindleVideoOutputSettingPagePrivate::init()
{
    QuindleVideoOutputSettingPageForm* ui = q->ui;
    VePublicFunc::setComboBoxTrans(ui->formatComboBox);
    VePublicFunc::setComboBoxTrans(ui->proresComboBox);
    ui->proresWidget->hide();
    ui->bitrate.connect(q);
    ui->tipsLabel->hide();
    ui->formatWidget->setFixedHeight(70);
    ui->path.connect(q);
    // Also fires when resetUi clears and refills the list, so the tip and the rows follow without
    // a separate call. The ProRes and bit rate rows exclude each other: showing one hides the
    // other.
    QObject::connect(ui->formatComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), q, [this](int) {
        updateTip();
        const bool proRes = q->ui->formatComboBox->currentText().toLower().contains("prores");
        q->ui->proresWidget->setVisible(proRes);
        q->ui->bitrate.row->setVisible(!proRes);
    });
    QObject::connect(ui->resolutionSettingCell, &ResolutionSettingCell::resolutionChange, q, [this] { updateTip(); });
}

void QuindleVideoOutputSettingPagePrivate::updateTip()
{
    const bool cpu = q->isOnlySupportCpu();
    q->ui->tipsLabel->setVisible(cpu);
    // The row has a fixed height, so it needs 16 more pixels while the tip is shown, or the tip
    // would have no room of its own.
    q->ui->formatWidget->setFixedHeight(cpu ? 86 : 70);
}

// Gathers one summary of the selected videos for the resolution cell. Items that are not videos
// are skipped, the first video supplies size, ratio and type, and later ones are compared with it.
void QuindleVideoOutputSettingPagePrivate::execute(const QList<int>& selectedIndexes)
{
    if (selectedIndexes.isEmpty()) {
        qDebug() << "execute selectedIndex is empty";
        return;
    }
    CellFill fill;
    int remembered = -1;
    int count = 0;
    for (int index : selectedIndexes) {
        const RenderConfig config = DataManager::instance()->getRenderConfigByIndex(index);
        const SourceInfo& source = config.source_info;
        if (!source.isVideo()) {
            continue;
        }
        if (config.isEquiMode()) {
            fill.allReframed = false;
        }
        // Overwritten on each pass, so after the loop it names the last video, while fill
        // describes the first.
        remembered = source.source_index;
        const auto [w, h] = source.getResolution();
        if (fill.size.width() <= 0) {
            fill.size = QSize(w, h);
            fill.ratio = config.aspect_ratio;
            fill.type = OutputDataTool::switchResolution(config);
        }
        ++count;
        // With 3840x2160 followed by 1920x1080, size stays 3840x2160 and mismatch becomes true.
        // The first video is compared with itself and so passes.
        if (QSize(w, h) != fill.size || !(config.aspect_ratio == fill.ratio)) {
            fill.mismatch = true;
        }
        if (source.bit_depth == 1) {
            m_tenBitSource = true;
        }
    }
    // A selection without videos leaves -1 here. Stopping now avoids a lookup with a bad index and
    // leaves the name row hidden.
    if (remembered < 0 || remembered >= DataManager::instance()->getRenderConfigCount()) {
        qWarning() << QString("videoSourceIndex:%1 is inValid").arg(remembered);
        return;
    }
    const RenderConfig config = DataManager::instance()->getRenderConfigByIndex(remembered);
    // A typed name can serve one file only, so with several videos the row stays as resetUi left
    // it, hidden.
    if (count == 1) {
        q->ui->name.row->show();
        q->ui->name.edit->setText(q->getExportName(config.source_info.file_name, false, config.ai_denoise));
    }
    fillCell(q->ui->resolutionSettingCell, fill, true, config.source_info.isSingleMedia(), false, false, true, false);
}

// d is built before ui and merely stores the page pointer; init has to wait for the body, when ui
// is set. The direct onLanguageChange call gives the labels their first texts.
QuindleVideoOutputSettingPage::QuindleVideoOutputSettingPage(QWidget* parent)
    : AbstractOutputSettingPage(parent)
    , d(std::make_shared<QuindleVideoOutputSettingPagePrivate>(this))
    , ui(new QuindleVideoOutputSettingPageForm(this))
{
    d->init();
    velmor::VeLanguageManager::instance()->registLanguageListen(this);
    onLanguageChange();
}

// Unregisters first, so that no language change can reach the page once the form is gone. Deleting
// the form frees the holder of the pointers, not the widgets behind them, which belong to their Qt
// parents.
QuindleVideoOutputSettingPage::~QuindleVideoOutputSettingPage()
{
    velmor::VeLanguageManager::instance()->unregistLanguageListen(this);
    delete ui;
}

void QuindleVideoOutputSettingPage::resetUi()
{
    const OutputParamSlot slot = ProjectManager::instance()->getCurProjData().outputParams.qndVideo;
    if (slot.isSet) {
        ui->resolutionSettingCell->setDefaultResolution(slot.output.width, slot.output.height);
    }
    // execute can set this flag and show the name row but does not undo either, so both go back to
    // their starting state before the scan. Otherwise a former selection would still show through.
    d->m_tenBitSource = false;
    ui->name.row->hide();
    ui->path.reset();
    d->execute(DataManager::instance()->getSelectedIndex());
    // Has to follow execute, because the flag it sets decides whether H264 is offered at all.
    ui->formatComboBox->clear();
    if (d->m_tenBitSource) {
        ui->formatComboBox->addItem(QStringLiteral("MP4(H265)"));
        ui->formatComboBox->setCurrentIndex(0);
    } else {
        ui->formatComboBox->addItems({ QStringLiteral("MP4(H264)"), QStringLiteral("MP4(H265)") });
        ui->formatComboBox->setCurrentIndex(1);
    }
    if (slot.isSet) {
        // Turns the saved codec number into a row. Codec 1 is row 1 in the full list, but row 0
        // when H265 stands alone (1 - 1). Codec 0 then gives -1, fails the range check and leaves
        // the default row selected.
        const int i = slot.output.videoCodec - (d->m_tenBitSource ? 1 : 0);
        if (i >= 0 && i < ui->formatComboBox->count()) {
            ui->formatComboBox->setCurrentIndex(i);
        }
        if (!ui->bitrate.row->isHidden()) {
            ui->bitrate.restore(slot.output.bitrateType, slot.output.bitrate);
        }
    } else {
        ui->proresComboBox->setCurrentIndex(0);
    }
}

// Zero width or height matters only when the original size is not used. The name is checked only
// while its row is shown, so text left in a hidden field cannot block the export.
bool QuindleVideoOutputSettingPage::checkInput()
{
    ResolutionSettingCell* cell = ui->resolutionSettingCell;
    if (!cell->useOrigin() && (cell->getWidth() == 0 || cell->getHeight() == 0)) {
        return false;
    }
    if (ui->bitrate.customTooLow()) {
        return false;
    }
    return fileNameDefault() || isSafeFileName(ui->name.edit->text());
}

bool QuindleVideoOutputSettingPage::isOnlySupportCpu()
{
    ResolutionSettingCell* cell = ui->resolutionSettingCell;
    const bool origin = cell->useOrigin();
    const int w = cell->getWidth();
    const int h = cell->getHeight();
    qDebug() << "1" << (origin ? "true" : "false") << "2" << w << "3:" << h;
    // The original size counts as too large whatever its real measure. For H264 with a chosen
    // size, 3840x2160 gives false and 4096x2160 gives true; H265 gives false in either case.
    return ui->formatComboBox->currentText().toLower().contains("264") && (origin || w > 3840 || h > 3840);
}

bool QuindleVideoOutputSettingPage::useOriginResolution() { return ui->resolutionSettingCell->useOrigin(); }
int QuindleVideoOutputSettingPage::getResolutionWidth() { return ui->resolutionSettingCell->getWidth(); }
int QuindleVideoOutputSettingPage::getResolutionHeight() { return ui->resolutionSettingCell->getHeight(); }
// Reverses the shift made in resetUi: in the list with H265 alone, row 0 is reported as 1, the
// same number H265 has in the full list.
int QuindleVideoOutputSettingPage::getFormat() { return ui->formatComboBox->currentIndex() + (d->m_tenBitSource ? 1 : 0); }
int QuindleVideoOutputSettingPage::getDngFormat() { return -1; }
bool QuindleVideoOutputSettingPage::outputVideo() const { return true; }
int QuindleVideoOutputSettingPage::getBitrate() { return ui->bitrate.edit->text().toInt(); }
int QuindleVideoOutputSettingPage::getBitrateType() { return ui->bitrate.combo->currentIndex(); }
int QuindleVideoOutputSettingPage::getProRes() { return ui->proresComboBox->currentIndex(); }
// isHidden reports an explicit hide, not whether the page is on screen, so the answer is also
// right before the page is first shown.
bool QuindleVideoOutputSettingPage::fileNameDefault() { return ui->name.row->isHidden(); }
QString QuindleVideoOutputSettingPage::getfileName() { return ui->name.edit->text(); }
bool QuindleVideoOutputSettingPage::exportPathDefault() { return ui->path.sourceFolder(); }
QString QuindleVideoOutputSettingPage::getExportPath() { return ui->path.folder(); }

void QuindleVideoOutputSettingPage::resizeEvent(QResizeEvent* event)
{
    AbstractOutputSettingPage::resizeEvent(event);
    ui->path.showStoredFolder();
}

void QuindleVideoOutputSettingPage::onLanguageChange()
{
    ui->labelResolution->setText(caption("OutputSetting_Resolution"));
    ui->labelFormat->setText(caption("OutputSetting_Format"));
    ui->bitrate.retranslate();
    ui->labelPreset->setText(caption("OutputSetting_Preset"));
    ui->name.label->setText(caption("OutputSetting_FileName"));
    ui->path.retranslate();
    ui->tipsLabel->setText(text("OutputSetting_The_quality_of_H_264_coding_is_poor_for_resolutions_greater_than_4K"));
}
