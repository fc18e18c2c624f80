/*
 * Runs the stereo video page, where bit rate, name, folder and a metadata tick box can be set
 * while codec and size are fixed answers. resetUi() puts defaults in place, scans the selected
 * videos, decides which rows show and finally applies the saved settings to the visible ones.
 * checkInput() tests the name and a custom bit rate, and the getters read the widgets without
 * checking again. Hidden rows carry meaning: a hidden name row stands for default names.
 */
#include "app/outputsetting/page/orvanezelkovideooutputsettingpage.h"

#include "app/project/data/datamanager.h"
#include "external/qt_module/basewidget/combobox/combobox.h"
#include "external/qt_module/basewidget/lineedit/numberlineedit.h"
#include "app/project/data/outputinfo.h"
#include "app/project/projectmanager.h"

#include <QCheckBox>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

using namespace exportpage;

OrvaneZelkoVideoOutputSettingPageForm::OrvaneZelkoVideoOutputSettingPageForm(QWidget* page)
{
    QVBoxLayout* column = buildColumn(page, 380, &container);
    QVBoxLayout* layout = nullptr;
    formatWidget = addRow(column, "formatWidget", 70, &formatLabel, "formatLabel", &layout);
    formatValueLabel = new QLabel(QStringLiteral("MP4(H.264)"), formatWidget);
    formatValueLabel->setObjectName(QStringLiteral("formatValueLabel"));
    layout->addWidget(formatValueLabel);
    bitrate.build(column, "bitrateLabel", "bitrateEditLineEdit");
    name.build(column);
    path.build(column, true);
    youtubeWidget = new QWidget(container);
    youtubeWidget->setObjectName(QStringLiteral("youtubeWidget"));
    youtubeWidget->setFixedHeight(37);
    auto* row = new QHBoxLayout(youtubeWidget);
    row->setContentsMargins(0, 0, 0, 0);
    youtubeCheckBox = new QCheckBox(youtubeWidget);
    youtubeCheckBox->setObjectName(QStringLiteral("youtubeCheckBox"));
    row->addWidget(youtubeCheckBox);
    row->addStretch(1);
    column->addWidget(youtubeWidget);
}

OrvaneZelkoVideoOutputSettingPagePrivate::OrvaneZelkoVideoOutputSettingPagePrivate(OrvaneZelkoVideoOutputSettingPage* owner)
    : q(owner)
{
}

void OrvaneZelkoVideoOutputSettingPagePrivate::init()
{
    q->ui->bitrate.connect(q);
    q->ui->path.connect(q);
    // The fixed format is not a choice, so its row is hidden once here, and resetUi() does not
    // bring it back.
    q->ui->formatWidget->hide();
}

void OrvaneZelkoVideoOutputSettingPagePrivate::setFileName(const QString& path, bool merged, bool aiDenoise)
{
    q->ui->name.edit->setText(q->getExportName(path, merged, aiDenoise));
}

OrvaneZelkoVideoOutputSettingPage::OrvaneZelkoVideoOutputSettingPage(QWidget* parent)
    : AbstractOutputSettingPage(parent)
    , d(std::make_shared<OrvaneZelkoVideoOutputSettingPagePrivate>(this))
    , ui(new OrvaneZelkoVideoOutputSettingPageForm(this))
{
    // Needs the finished form, so it cannot move into the helper's constructor, which runs before
    // ui is set.
    d->init();
    velmor::VeLanguageManager::instance()->registLanguageListen(this);
    onLanguageChange();
}

OrvaneZelkoVideoOutputSettingPage::~OrvaneZelkoVideoOutputSettingPage()
{
    // Stops language callbacks before the form they write to is deleted.
    velmor::VeLanguageManager::instance()->unregistLanguageListen(this);
    delete ui;
}

void OrvaneZelkoVideoOutputSettingPage::resetUi()
{
    const OutputParamSlot slot = ProjectManager::instance()->getCurProjData().outputParams.zelkoVideo;
    // Cleared as well as hidden, because useYouTubeMetaData() reads the box without looking at its
    // visibility. Without this, a tick from an earlier selection would still count.
    ui->youtubeCheckBox->setChecked(false);
    ui->youtubeWidget->hide();
    // Entry 1 is the default; a saved bit rate replaces it at the end if the combo box is visible.
    ui->bitrate.combo->setCurrentIndex(1);
    ui->path.reset();
    const QList<int> selected = DataManager::instance()->getSelectedIndex();
    // An empty selection stops here, so saved settings are not applied and the name row keeps its
    // visibility.
    if (selected.isEmpty()) {
        qInfo() << "resetUi selectIndexList is empty";
        return;
    }
    int count = 0;
    int remembered = -1;
    bool sideBySide = false;
    for (int index : selected) {
        const RenderConfig config = DataManager::instance()->getRenderConfigByIndex(index);
        if (!config.source_info.isVideo()) {
            continue;
        }
        ++count;
        // Takes the index stored in the source, not the loop's own, so it is range checked before
        // it is used for a lookup. The last video wins.
        remembered = config.source_info.source_index;
        if (config.stereo_mode == RenderConfig::STEREO_MODE_SIDE_BY_SIDE
            || config.stereo_mode == RenderConfig::STEREO_MODE_HALF_SIDE_BY_SIDE) {
            // One side-by-side video, full or half, is enough to offer the metadata box for the
            // whole selection.
            sideBySide = true;
        }
    }
    // Also catches a selection without videos: two photos leave remembered at -1, and the function
    // returns before the name row and the saved settings are touched.
    if (remembered < 0 || remembered >= DataManager::instance()->getRenderConfigCount()) {
        qWarning() << QString("curIndex:%1 is inValid").arg(remembered);
        return;
    }
    if (count == 1) {
        const RenderConfig config = DataManager::instance()->getRenderConfigByIndex(remembered);
        // The merged flag is always false for videos; the name depends on the source path and the
        // denoise setting.
        d->setFileName(config.source_info.file_name, false, config.ai_denoise);
    }
    ui->name.row->setVisible(count == 1);
    if (sideBySide) {
        ui->youtubeWidget->show();
    }
    // Has to follow the row changes above, because each saved value is applied only if its widget
    // is visible. A saved tick is therefore ignored when no selected video is side by side.
    if (slot.isSet) {
        if (visibleWithin(ui->bitrate.combo, this)) {
            ui->bitrate.restore(slot.output.bitrateType, slot.output.bitrate);
        }
        if (visibleWithin(ui->youtubeCheckBox, this)) {
            ui->youtubeCheckBox->setChecked(slot.output.youtubeMetaData);
        }
    }
}

bool OrvaneZelkoVideoOutputSettingPage::checkInput()
{
    // The name is tested only while its row is shown, that is, for a single video.
    if (!ui->name.row->isHidden() && !isSafeFileName(ui->name.edit->text())) {
        return false;
    }
    // toInt() gives 0 for empty or non-numeric text, which the range test rejects whenever the
    // minimum is above 0.
    const int rate = ui->bitrate.edit->text().toInt();
    // The custom entry is recognised by its translated text, so the combo box entries and text()
    // must be in the same language. Other entries skip the range test. Both limits are themselves
    // allowed.
    if (ui->bitrate.combo->currentText() == text("OutputSetting_Custom")
        && (rate < ui->bitrate.edit->getMin() || rate > ui->bitrate.edit->getMax())) {
        return false;
    }
    return true;
}

bool OrvaneZelkoVideoOutputSettingPage::isOnlySupportCpu() { return false; }
bool OrvaneZelkoVideoOutputSettingPage::useOriginResolution() { return false; }
int OrvaneZelkoVideoOutputSettingPage::getResolutionWidth() { return 0; }
int OrvaneZelkoVideoOutputSettingPage::getResolutionHeight() { return 0; }
int OrvaneZelkoVideoOutputSettingPage::getFormat() { return OutputInfo::CODEC_H264; }
int OrvaneZelkoVideoOutputSettingPage::getDngFormat() { return -1; }
bool OrvaneZelkoVideoOutputSettingPage::outputVideo() const { return true; }
// Reads the edit whichever entry is chosen, so a caller has to look at getBitrateType() as well to
// know whether the number is a custom one.
int OrvaneZelkoVideoOutputSettingPage::getBitrate() { return ui->bitrate.edit->text().toInt(); }
int OrvaneZelkoVideoOutputSettingPage::getBitrateType() { return ui->bitrate.combo->currentIndex(); }
bool OrvaneZelkoVideoOutputSettingPage::useYouTubeMetaData() const { return ui->youtubeCheckBox->isChecked(); }
bool OrvaneZelkoVideoOutputSettingPage::fileNameDefault() { return ui->name.row->isHidden(); }
QString OrvaneZelkoVideoOutputSettingPage::getfileName() { return ui->name.edit->text(); }
bool OrvaneZelkoVideoOutputSettingPage::exportPathDefault() { return ui->path.sourceFolder(); }
QString OrvaneZelkoVideoOutputSettingPage::getExportPath() { return ui->path.folder(); }

void OrvaneZelkoVideoOutputSettingPage::resizeEvent(QResizeEvent* event)
{
    AbstractOutputSettingPage::resizeEvent(event);
    ui->path.showStoredFolder();
}

void OrvaneZelkoVideoOutputSettingPage::onLanguageChange()
{
    ui->formatLabel->setText(caption("OutputSetting_Format"));
    // Retranslates the row's texts, including those checkInput() relies on to recognise the custom
    // entry.
    ui->bitrate.retranslate();
    ui->name.label->setText(caption("OutputSetting_FileName"));
    ui->path.retranslate();
    ui->youtubeCheckBox->setText(text("RenderTask_Youtube_Metadata"));
}
