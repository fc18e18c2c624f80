/*
 * Joins a colour-space row and a LUT row and turns their text changes into typed signals. The
 * colour space travels as an enum in the interface but as a text in the row, with kChoices
 * translating both ways. Setters push values into the rows; user choices come back through
 * onColorSpaceText and onLutText, which check the row's function type before emitting. Every path
 * that shows or hides the LUT row goes through setLutPartVisible, which keeps the separator and
 * the fixed height in step.
 */
#include "app/setting/page/sourceInformation/filterlutwidget.h"

#include "app/setting/page/sourceInformation/titlecomboboxbasewidget.h"
#include "app/vepublicfunc.h"
#include "external/qt_module/basewidget/combobox/combobox.h"
#include "external/qt_module/basewidget/veqssmanager.h"

#include <QVBoxLayout>

namespace {
// The position is the FilterColorSpace value, so the order must follow the enum. The texts must
// also stay distinct, since a choice is recognised by comparing them.
const char* const kChoices[3] = { "HDR - Rec.2020 HLG", "SDR - Rec.709", "VM-Log" };
}

QString FilterLutWidget::colorSpaceText(int space)
{
    return space >= 0 && space < 3 ? QString::fromLatin1(kChoices[space]) : QString();
}

FilterLutWidget::FilterLutWidget(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("FilterLutWidget"));
    setWindowTitle(QStringLiteral("Form"));
    resize(338, 200);
    setFixedHeight(200);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    int l = 0;
    int t = 0;
    int r = 0;
    int b = 0;
    // Only the left margin is set to 20; the style's own values are read first so that the other
    // three stay as they were.
    layout->getContentsMargins(&l, &t, &r, &b);
    layout->setContentsMargins(20, t, r, b);
    m_colorSpace = new TitleComboboxBaseWidget(this);
    m_colorSpace->setObjectName(QStringLiteral("colorspaceWidget"));
    layout->addWidget(m_colorSpace);
    m_line = new QWidget(this);
    m_line->setObjectName(QStringLiteral("spaceLineWidget"));
    m_line->setFixedHeight(1);
    layout->addWidget(m_line);
    m_lut = new TitleComboboxBaseWidget(this);
    m_lut->setObjectName(QStringLiteral("lutWidget"));
    layout->addWidget(m_lut);

    m_colorSpace->setTitle(QStringLiteral("Setting_Information_Color_Space"));
    m_lut->setTitle(QStringLiteral("Setting_Information_Lut"));
    // Must be set before initColorSpace, which builds its list from it; the row starts with the
    // HDR and SDR choices.
    m_vmLog = false;
    initColorSpace();
    initFilterLut();
    setStyleSheet(velmor::VeQssManager::instance()->getQssByFileName(VePublicFunc::isQuindleProject()
            ? QStringLiteral("filterlut_quindle.qss")
            : QStringLiteral("filterlut_orvane.qss")));
}

FilterLutWidget::~FilterLutWidget() = default;

QStringList FilterLutWidget::colorSpaceChoices() const
{
    QStringList choices { colorSpaceText(0), colorSpaceText(1) };
    // The log profile goes last, so offering it does not move the two fixed choices.
    if (m_vmLog) {
        choices << colorSpaceText(2);
    }
    return choices;
}

void FilterLutWidget::initColorSpace()
{
    m_colorSpace->enableAddFunctionButton(false);
    m_colorSpace->setFunctionType(TitleComboboxBaseWidget::FUNCTION_NORMAL);
    m_colorSpace->setCompleteComboboxTexts(colorSpaceChoices());
    connect(
        m_colorSpace, &TitleComboboxBaseWidget::currentTextChanged, this,
        [this](const QString& text, TitleComboboxBaseWidget::FunctionType type) { onColorSpaceText(text, type); },
        Qt::UniqueConnection);
}

void FilterLutWidget::initFilterLut()
{
    m_lut->enableAddFunctionButton(true);
    // onLutText drops text that arrives under another function type, so this setting and that
    // check must agree.
    m_lut->setFunctionType(TitleComboboxBaseWidget::FUNCTION_FIND_FILE);
    connect(
        m_lut, &TitleComboboxBaseWidget::currentTextChanged, this,
        [this](const QString& text, TitleComboboxBaseWidget::FunctionType type) { onLutText(text, type); },
        Qt::UniqueConnection);
}

void FilterLutWidget::setLutPartVisible(bool visible)
{
    // isHidden differs from visible exactly when the row is already in the wanted state: a shown
    // row asked to show gives false against true and returns. isHidden is used because isVisible
    // would also be false while a parent is not shown yet.
    if (m_lut->isHidden() != visible) {
        return;
    }
    m_lut->setVisible(visible);
    m_line->setVisible(visible);
    setFixedHeight(visible ? 190 : 100);
}

void FilterLutWidget::setColorSpaceString(FilterColorSpace space)
{
    m_colorSpace->setCurrentComboboxText(colorSpaceText(int(space)));
    setLutPartVisible(space != FILTER_VM_LOG);
}

void FilterLutWidget::showLut(bool show)
{
    setLutPartVisible(show);
}

void FilterLutWidget::setCurLutFileName(const QString& name)
{
    m_lut->setCurrentComboboxText(name);
}

void FilterLutWidget::setLutFileNames(const QStringList& names)
{
    m_lut->setCompleteComboboxTexts(names);
}

// A repeated value returns early and leaves the list and the LUT part alone. On a change the flag
// is stored first, because colorSpaceChoices reads it for the new list.
void FilterLutWidget::setVmLog(bool offered)
{
    if (offered == m_vmLog) {
        return;
    }
    m_vmLog = offered;
    m_colorSpace->updateUIData(colorSpaceChoices());
    setLutPartVisible(!offered);
}

void FilterLutWidget::onColorSpaceText(const QString& text, int functionType)
{
    if (functionType != TitleComboboxBaseWidget::FUNCTION_NORMAL) {
        return;
    }
    // A text that matches none of the choices is reported as HDR. "SDR - Rec.709" matches at i =
    // 1, so FILTER_SDR is emitted and the LUT part stays or becomes visible.
    FilterColorSpace space = FILTER_HDR;
    for (int i = 0; i < 3; ++i) {
        if (text == colorSpaceText(i)) {
            space = FilterColorSpace(i);
        }
    }
    // Directly connected receivers run before the LUT part is adjusted. Its final state follows
    // the chosen text, even if a receiver called showLut meanwhile.
    emit colorSpaceSelected(space);
    setLutPartVisible(text != colorSpaceText(FILTER_VM_LOG));
}

void FilterLutWidget::onLutText(const QString& text, int functionType)
{
    if (functionType != TitleComboboxBaseWidget::FUNCTION_FIND_FILE) {
        return;
    }
    // The row's whole list goes along with the chosen name, so a receiver gets both in one step.
    emit lutFileNameSelected(text, m_lut->getCompleteComboboxTexts());
}
