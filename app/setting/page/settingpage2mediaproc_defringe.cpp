// The manual defringe controls of the media-processing page: the Auto and
// Manual buttons, colour picking from the preview with Previous and Reset,
// and the help text with the key and mouse icons.

#include "app/setting/page/settingpage2mediaproc.h"

#include "app/project/data/datamanager.h"
#include "app/project/data/historymanager.h"
#include "app/project/data/itemedit.h"
#include "app/project/data/programconfig.h"
#include "app/project/data/renderconfig.h"
#include "app/setting/attrib/attribitems.h"
#include "app/setting/attrib/attriblist.h"
#include "app/setting/page/pageform.h"
#include "app/vepublicfunc.h"
#include "app/vesignaler.h"

#include <QAbstractTextDocumentLayout>
#include <QCursor>
#include <QEvent>
#include <QHBoxLayout>
#include <QListWidgetItem>
#include <QPushButton>
#include <QResizeEvent>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QUrl>

#include <cmath>

namespace settingPage2 {

namespace {
const char* const kCursorImage = ":/images/images/common/Orvane/cur_colorpicker.png";
const char* const kCmdIcon = ":/images/images/setting/Orvane/icon_cmd.svg";
const char* const kMouseIcon = ":/images/images/setting/Orvane/icon_mouse.svg";

QPushButton* makeButton(QWidget* parent, const char* name, bool checkable)
{
    // The parent owns the button, so nothing here deletes it. NoFocus keeps a click from taking
    // the keyboard focus away from the widget that holds it.
    auto* button = new QPushButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setCheckable(checkable);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// Moves the picked colours behind the committed ones, in their order.
void commitColors(_DefringeInfo& info)
{
    // With A, B committed and C, D picked, this gives A, B, C, D and an empty pick list. Without
    // the clear, the next commit would append C and D a second time.
    info.colors.insert(info.colors.end(), info.picked_colors.begin(), info.picked_colors.end());
    info.picked_colors.clear();
}

} // namespace

// Needs the mode, picker and comment rows to exist already, since row() is dereferenced without a
// check. It must run before the other methods here, which use these buttons, the help text and the
// picker cursor without null checks.
void SettingPage2MediaProc::buildDefringeControls()
{
    myWidget::AttribItemBase* modeRow = row(RowDefringeMode);
    modeRow->setFixedHeight(41);
    modeRow->initLayout(1, 20, 20, 8);
    m_autoBtn = makeButton(modeRow, "autoBtn", true);
    m_autoBtn->setMinimumWidth(72);
    m_autoBtn->setMaximumWidth(100);
    m_autoBtn->setFixedHeight(28);
    m_manualBtn = makeButton(modeRow, "manualBtn", true);
    m_manualBtn->setFixedSize(72, 28);
    modeRow->addWidget(0, m_autoBtn, false);
    modeRow->addWidget(0, m_manualBtn, false);
    modeRow->addSpacer(0, 0);

    myWidget::AttribItemBase* pickRow = row(RowPicker);
    pickRow->setFixedHeight(36);
    pickRow->initLayout(1, 20, 20, 0);
    m_eyeBtn = makeButton(pickRow, "eyeBtn", true);
    m_eyeBtn->setFixedSize(24, 24);
    m_eyeBtn->setIconSize(QSize(24, 24));
    m_backwardBtn = makeButton(pickRow, "backwardBtn", false);
    m_backwardBtn->setFixedSize(20, 20);
    m_backwardBtn->setIconSize(QSize(20, 20));
    m_clearBtn = makeButton(pickRow, "clearBtn", false);
    m_clearBtn->setFixedSize(20, 20);
    m_clearBtn->setIconSize(QSize(20, 20));
    pickRow->addWidget(0, m_eyeBtn, false);
    pickRow->addSpacer(0, 0);
    pickRow->addWidget(0, m_backwardBtn, false);
    pickRow->addSpacer(0, 10);
    pickRow->addWidget(0, m_clearBtn, false);
    // Nothing is loaded yet, so there is nothing to step back or reset; reloadDefringeControls
    // enables both from the item's colour lists.
    m_backwardBtn->setEnabled(false);
    m_clearBtn->setEnabled(false);

    myWidget::AttribItemBase* commentRow = row(RowComment);
    commentRow->initLayout(1, 20, 20, 0);
    m_commentEdit = new QTextEdit(commentRow);
    m_commentEdit->setObjectName(QStringLiteral("commentEdit"));
    m_commentEdit->setReadOnly(true);
    m_commentEdit->setTextInteractionFlags(Qt::NoTextInteraction);
    m_commentEdit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_commentEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_commentEdit->setFrameShape(QFrame::NoFrame);
    m_commentEdit->viewport()->setCursor(Qt::ArrowCursor);
    m_commentEdit->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    m_commentEdit->setFocusPolicy(Qt::NoFocus);
    commentRow->addWidget(0, m_commentEdit, false);
    // The help text wraps, so its height depends on its width; eventFilter watches the resizes and
    // refits the row.
    m_commentEdit->installEventFilter(this);

    m_pickerCursor = std::make_unique<QCursor>(QPixmap(QLatin1String(kCursorImage)), 10, 23);

    // These use clicked rather than toggled: the setChecked calls in reloadDefringeControls and
    // setDefringeAuto do not emit clicked, so loading an item cannot run the slots and record undo
    // steps.
    connect(m_autoBtn, &QPushButton::clicked, this, &SettingPage2MediaProc::slot_autoBtnClicked);
    connect(m_manualBtn, &QPushButton::clicked, this, &SettingPage2MediaProc::slot_manualBtnClicked);
    connect(m_eyeBtn, &QPushButton::clicked, this, &SettingPage2MediaProc::slot_eyeBtnClicked);
    connect(m_backwardBtn, &QPushButton::clicked, this, &SettingPage2MediaProc::slot_backwardBtnClicked);
    connect(m_clearBtn, &QPushButton::clicked, this, &SettingPage2MediaProc::slot_clearBtnClicked);
}

void SettingPage2MediaProc::reloadDefringeControls(const RenderConfig& config)
{
    const _DefringeInfo& info = config.defringe_info;
    m_autoBtn->setChecked(!config.defringe_manual_mode);
    m_manualBtn->setChecked(config.defringe_manual_mode);
    // Previous works on uncommitted picks alone, while Reset also covers committed colours. With
    // no picks and two committed colours, Previous is off and Reset is on.
    m_backwardBtn->setEnabled(!info.picked_colors.empty());
    m_clearBtn->setEnabled(!info.picked_colors.empty() || !info.colors.empty());
    // The picking flag belongs to the program, not to the item, so the eye shows as pressed only
    // if the item also has defringe on and in manual mode.
    m_eyeBtn->setChecked(
        config.defringe_on && config.defringe_manual_mode && DataManager::instance()->getProgramConfig().colorFetch);
}

void SettingPage2MediaProc::slot_autoBtnClicked()
{
    // Picking ends before the mode changes: colours picked on the current item are committed first
    // and get their own undo step ahead of the mode's. The config is read afterwards, so it
    // already holds them.
    setFetch(false, true);
    RenderConfig config;
    if (DataManager::instance()->tryGetCurRenderConfig(config)) {
        HistoryManager::instance()->push(HISTORY_DEFRINGE_MANUAL, false, config.defringe_manual_mode, 0);
    }
    setDefringeAuto(true);
}

void SettingPage2MediaProc::slot_manualBtnClicked()
{
    // The old mode has to be read before setDefringeAuto stores the new one, or the undo entry
    // would name the new mode twice.
    RenderConfig config;
    if (DataManager::instance()->tryGetCurRenderConfig(config)) {
        HistoryManager::instance()->push(HISTORY_DEFRINGE_MANUAL, true, config.defringe_manual_mode, 0);
    }
    setDefringeAuto(false);
}

// Records no undo step; the click slots push theirs before calling. Buttons and rows are updated
// even without a current item, and then nothing is stored.
void SettingPage2MediaProc::setDefringeAuto(bool automatic)
{
    // A checkable button flips itself on a click, so pressing the active one would leave it
    // unchecked. Setting both states here keeps exactly one of the pair pressed.
    m_autoBtn->setChecked(automatic);
    m_manualBtn->setChecked(!automatic);
    m_list->setItemVisible(row(RowPicker), !automatic);
    m_list->setItemVisible(row(RowComment), !automatic);
    RenderConfig config;
    if (!DataManager::instance()->tryGetCurRenderConfig(config)) {
        return;
    }
    config.defringe_manual_mode = !automatic;
    itemedit::storeFields(config, true, false, &RenderConfig::defringe_manual_mode);
}

void SettingPage2MediaProc::slot_eyeBtnClicked()
{
    // The button has already toggled when clicked arrives, so isChecked() is the state the user
    // asked for.
    setFetch(m_eyeBtn->isChecked(), true);
}

void SettingPage2MediaProc::setFetch(bool on, bool refresh)
{
    // Set before the early return below, so the row follows the requested state even when picking
    // is already in it.
    row(RowCompensation)->setEnabled(!on);
    DataManager* store = DataManager::instance();
    ProgramConfig program = store->getProgramConfig();
    // Repeated calls stop here, so a second switch-off neither commits again nor emits the picker
    // signal again.
    if (program.colorFetch == on) {
        return;
    }
    if (on) {
        RenderConfig config;
        // Remembers where the picks belong, because the current item may change before picking is
        // switched off. Without a current item the uuid stays empty.
        m_pickingUuid = store->tryGetCurRenderConfig(config) ? config.source_info.uuid : QString();
        program.colorFetch = true;
        store->updateProgramConfig(program, refresh);
        emit VeSignaler::instance()->sig_colorPicker(true);
        m_eyeBtn->setCursor(*m_pickerCursor);
        return;
    }
    // Must come before the uuid is cleared, since the commit uses it to find the item that owns
    // the picks.
    commitPickedColors(refresh);
    m_pickingUuid.clear();
    // Read again because the commit ran in between; writing back the copy taken at the top would
    // undo any program setting changed meanwhile.
    program = store->getProgramConfig();
    program.colorFetch = false;
    store->updateProgramConfig(program, refresh);
    emit VeSignaler::instance()->sig_colorPicker(false);
    m_eyeBtn->setCursor(Qt::PointingHandCursor);
}

void SettingPage2MediaProc::commitPickedColors(bool refresh)
{
    DataManager* store = DataManager::instance();
    RenderConfig config;
    const bool hasCurrent = store->tryGetCurRenderConfig(config);
    // An empty uuid means no item was noted when picking began, so the picks are looked for on the
    // current item.
    if (hasCurrent && (m_pickingUuid.isEmpty() || config.source_info.uuid == m_pickingUuid)) {
        if (config.defringe_info.picked_colors.empty()) {
            return;
        }
        // The copy is taken before the lists change, as undo needs both states: for example A
        // committed with B picked as the old value, and A, B committed with no picks as the new
        // one.
        const _DefringeInfo kept = config.defringe_info;
        commitColors(config.defringe_info);
        HistoryManager::instance()->push(
            HISTORY_DEFRINGE_INFO, QVariant::fromValue(config.defringe_info), QVariant::fromValue(kept), 0);
        itemedit::storeFields(config, refresh, true, &RenderConfig::defringe_info);
        return;
    }
    // The current item is already another one (the switch came first): the
    // colours go to the item they were picked on, saved, without an undo
    // step (undo acts on the current item).
    if (!m_pickingUuid.isEmpty()) {
        store->editRenderConfigByUuid(
            m_pickingUuid, [](RenderConfig& picked) { commitColors(picked.defringe_info); }, false, true);
    }
}

void SettingPage2MediaProc::slot_backwardBtnClicked()
{
    RenderConfig config;
    // The empty check protects pop_back, which must not run on an empty list.
    if (!DataManager::instance()->tryGetCurRenderConfig(config) || config.defringe_info.picked_colors.empty()) {
        return;
    }
    const _DefringeInfo previous = config.defringe_info;
    // Drops the newest pick: A, B, C becomes A, B. Colours already committed are out of reach here
    // and go with Reset.
    config.defringe_info.picked_colors.pop_back();
    HistoryManager::instance()->push(
        HISTORY_DEFRINGE_INFO, QVariant::fromValue(config.defringe_info), QVariant::fromValue(previous), 0);
    itemedit::storeFields(config, true, false, &RenderConfig::defringe_info);
}

void SettingPage2MediaProc::slot_clearBtnClicked()
{
    RenderConfig config;
    if (!DataManager::instance()->tryGetCurRenderConfig(config)) {
        return;
    }
    _DefringeInfo& info = config.defringe_info;
    if (info.picked_colors.empty() && info.colors.empty()) {
        return;
    }
    // info refers into config, so the old state must be copied before the assignment overwrites
    // it. The assignment puts the whole struct back to its defaults, not just the two colour
    // lists.
    const _DefringeInfo previous = info;
    info = _DefringeInfo();
    HistoryManager::instance()->push(
        HISTORY_DEFRINGE_INFO, QVariant::fromValue(info), QVariant::fromValue(previous), 0);
    itemedit::storeFields(config, true, false, &RenderConfig::defringe_info);
}

void SettingPage2MediaProc::setCommentEdit()
{
    QTextEdit* edit = m_commentEdit;
    // Emptying first lets the text be rebuilt at any time, for instance in another language,
    // without adding to the old one.
    edit->clear();
    QTextDocument* document = edit->document();
    document->setDocumentMargin(0);
    // The icons are rendered for the screen scale but laid out at 16 by 16 below, so they stay
    // sharp without growing in the text.
    const float scale = float(VePublicFunc::getScreenScale(this));
    document->addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("ctrlImage")),
        VePublicFunc::getSvgImage(QLatin1String(kCmdIcon), scale));
    document->addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("mouseImage")),
        VePublicFunc::getSvgImage(QLatin1String(kMouseIcon), scale));

    QTextCharFormat text;
    text.setVerticalAlignment(QTextCharFormat::AlignMiddle);
    const auto icon = [](const QString& name) {
        QTextImageFormat image;
        image.setName(name);
        image.setWidth(16);
        image.setHeight(16);
        image.setVerticalAlignment(QTextCharFormat::AlignMiddle);
        return image;
    };
    QTextCursor cursor(document);
    // The pieces read as: first text "key icon" + "mouse icon" second text. The image names must
    // match the resource names registered above, or the icons are not found.
    cursor.insertText(tr_key("Setting_MediaProc_ManualComment1") + QStringLiteral(" \""), text);
    cursor.insertImage(icon(QStringLiteral("ctrlImage")));
    cursor.insertText(QStringLiteral("\" + \""), text);
    cursor.insertImage(icon(QStringLiteral("mouseImage")));
    cursor.insertText(QStringLiteral("\" ") + tr_key("Setting_MediaProc_ManualComment2"), text);

    // New text does not change the width, so eventFilter would not refit the row; it is done here.
    fitCommentRow(edit->width());
}

void SettingPage2MediaProc::fitCommentRow(int width)
{
    QTextDocument* document = m_commentEdit->document();
    // Before the first layout the width can be 0, which is no use for wrapping, so the document
    // keeps its previous text width.
    if (width > 0) {
        document->setTextWidth(width);
    }
    // Rounds up and adds 2 pixels so that the last line is not cut off, as scroll bars are
    // disabled: a document height of 33.2 gives 34 + 2 = 36.
    const int height = int(std::ceil(document->size().height())) + 2;
    m_commentEdit->resize(width, height);
    m_commentEdit->setMinimumHeight(height);
    setRowHeight(row(RowComment), height);
}

bool SettingPage2MediaProc::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_commentEdit && event->type() == QEvent::Resize) {
        auto* resize = static_cast<QResizeEvent*>(event);
        // fitCommentRow resizes the edit itself, which sends another resize event. That one
        // changes the height alone, so comparing widths ends the cycle.
        if (resize->size().width() != resize->oldSize().width()) {
            fitCommentRow(resize->size().width());
            m_list->doItemsLayout();
        }
    }
    return SettingPage2Base::eventFilter(watched, event);
}

} // namespace settingPage2
