/*
 * Lets the user pick an output size from a list of presets or type one, with width and height tied
 * by the ratio of the list's largest entry. The init methods choose a list and initResolution
 * fills the combo box; a change of entry then runs onCurrentTextChanged, which shows or hides the
 * edits and emits resolutionChange. Entry texts carry the state: getWidth, getHeight and useOrigin
 * read the current text back. In ProRes mode the shown sizes have widths in multiples of 48, while
 * the table size stays behind as item data.
 */
#include "app/outputsetting/cell/resolutionsettingcell.h"

#include "app/vepublicfunc.h"
#include "external/qt_module/basewidget/combobox/combobox.h"
#include "external/qt_module/basewidget/lineedit/numberlineedit.h"
#include "external/qt_module/basewidget/veqssmanager.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QStringList>

#include <cmath>

namespace {

QString textOf(const char* key)
{
    return velmor::VeLanguageManager::instance()->getValue(QString::fromLatin1(key));
}

QString customText() { return textOf("OutputSetting_Custom"); }
QString originText() { return textOf("OutputSetting_Original"); }

// Halves go away from zero, so a width of 72, which is 1.5 blocks of 48, becomes 2 blocks or 96.
int roundHalfAway(double value) { return int(std::lround(value)); }
// Heights that follow a width rounded to a multiple of 48 are kept even:
// encoders and players refuse or crop odd frame heights.
int proResHeight(float value) { return OutputDataTool::nearestEven(value); }

} // namespace

ResolutionSettingCellPrivate::ResolutionSettingCellPrivate(ResolutionSettingCell* owner)
    : q(owner)
{
}

void ResolutionSettingCellPrivate::init()
{
    VePublicFunc::setComboBoxTrans(comboBox);
    customWidget->hide();
    QObject::connect(comboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), q,
        [this](int) { onCurrentTextChanged(); });
    QObject::connect(widthEdit, &velmor::NumberLineEdit::finished, q, &ResolutionSettingCell::onWidthEditChange);
    QObject::connect(heightEdit, &velmor::NumberLineEdit::finished, q, &ResolutionSettingCell::onHeightEditChange);
}

void ResolutionSettingCellPrivate::onCurrentTextChanged()
{
    const QString text = comboBox->currentText();
    if (text == customText()) {
        // The edits start from the preset shown before: after "3840x1920" they hold 3840 and 1920.
        // If the last text is not a size, they keep their values.
        if (m_lastPreset.contains('x', Qt::CaseInsensitive)) {
            const QStringList parts = m_lastPreset.split(QRegExp("[xX]"), Qt::SkipEmptyParts);
            if (parts.size() >= 2) {
                widthEdit->setText(parts[0]);
                heightEdit->setText(parts[1]);
            }
        }
        comboBox->setFixedWidth(200);
        customWidget->setVisible(true);
    } else {
        m_lastPreset = text;
        comboBox->setFixedWidth(280);
        customWidget->setVisible(false);
    }
    emit q->resolutionChange();
}

int ResolutionSettingCellPrivate::getResolutionIndex(const QList<QString>& list, int width, int height) const
{
    // A default that was not set to a positive size counts as not found. The text must match
    // exactly, so in ProRes mode the default has to be given in its rounded form.
    if (width <= 0 || height <= 0) {
        return -1;
    }
    return list.indexOf(QString("%1x%2").arg(width).arg(height));
}

void ResolutionSettingCellPrivate::setDefaultResolution(int width, int height)
{
    m_defaultWidth = width;
    m_defaultHeight = height;
}

bool ResolutionSettingCellPrivate::initResolution(const QList<QString>& list)
{
    if (list.isEmpty()) {
        qWarning() << "initResolution" << "resolutionList is empty";
        return false;
    }
    // Two lists run in parallel: `shown` gives the texts and `list` the item data, from which
    // setProRes can rebuild either form. Rounding must therefore keep the number and order of
    // entries.
    QList<QString> shown = list;
    if (m_isProRes) {
        ResolutionSettingCell::getProResSize(shown);
    }
    const QSize largest = OutputDataTool::getMaxResolution(list);
    // The ratio comes from the table sizes, not the rounded ones, and later drives both edits. A
    // largest height of 0 would divide by zero, so 2:1 stands in.
    m_ratio = largest.height() != 0 ? float(double(largest.width()) / double(largest.height())) : 2.0f;
    const QSize smallest = OutputDataTool::getMinResolution(m_ratio);
    widthEdit->setRangeData(smallest.width(), largest.width());
    heightEdit->setRangeData(smallest.height(), largest.height());
    widthEdit->setValue(smallest.width());
    heightEdit->setValue(smallest.height());

    // Rebuilding runs the selection rule once with the final current entry.
    {
        const QSignalBlocker blocker(comboBox);
        comboBox->clear();
        for (int i = 0; i < shown.size(); ++i) {
            comboBox->addItem(shown[i], list[i]);
        }
        comboBox->addItem(customText());
        // Adding to an empty box makes entry 0 current. Without this reset, choosing entry 0 below
        // would be no change, and onCurrentTextChanged would not run.
        comboBox->setCurrentIndex(-1);
    }
    const int index = getResolutionIndex(shown, m_defaultWidth, m_defaultHeight);
    // Without a match the first preset is selected, and the false result lets the caller choose
    // another one.
    comboBox->setCurrentIndex(index >= 0 ? index : 0);
    return index >= 0;
}

ResolutionSettingCell::ResolutionSettingCell(QWidget* parent)
    : QWidget(parent)
    , d(std::make_shared<ResolutionSettingCellPrivate>(this))
{
    setObjectName(QStringLiteral("ResolutionSettingCell"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(26);

    d->comboBox = new velmor::ComboBox(this);
    d->comboBox->setObjectName(QStringLiteral("resolutionComboBox"));
    d->comboBox->setFixedWidth(280);
    d->comboBox->addItems({ "7680x3840", "3840x1920", "2880x1440", "2160x1080", "1920x960", "Custom" });
    row->addWidget(d->comboBox);

    d->customWidget = new QWidget(this);
    d->customWidget->setObjectName(QStringLiteral("resolutionCustomWidget"));
    auto* fields = new QHBoxLayout(d->customWidget);
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setSpacing(5);
    d->widthEdit = new velmor::EvenNumberLineEdit(d->customWidget);
    d->widthEdit->setObjectName(QStringLiteral("resolutionWidthLineEdit"));
    d->widthEdit->setFixedSize(54, 24);
    d->lockLabel = new QLabel(d->customWidget);
    d->lockLabel->setObjectName(QStringLiteral("lockLabel"));
    d->lockLabel->setFixedSize(16, 16);
    d->lockLabel->setAlignment(Qt::AlignCenter);
    d->heightEdit = new velmor::EvenNumberLineEdit(d->customWidget);
    d->heightEdit->setObjectName(QStringLiteral("resolutionHightLineEdit"));
    d->heightEdit->setFixedSize(54, 24);
    fields->addWidget(d->widthEdit);
    fields->addWidget(d->lockLabel);
    fields->addWidget(d->heightEdit);
    row->addWidget(d->customWidget);
    row->addStretch(1);

    // init() must follow the creation of the widgets, since it hides customWidget and connects the
    // edits. Connecting this late also keeps the entries added above from running
    // onCurrentTextChanged while the edits are still missing.
    d->init();
    velmor::VeLanguageManager::instance()->registLanguageListen(this);
    onLanguageChange();
    setStyleSheet(velmor::VeQssManager::instance()->getQssByFileName(VePublicFunc::isQuindleProject()
            ? QStringLiteral("resolutionsettingcell_quindle.qss")
            : QStringLiteral("resolutionsettingcell_orvane.qss")));
}

ResolutionSettingCell::~ResolutionSettingCell()
{
    // Pairs with the registration in the constructor, so that the manager does not go on notifying
    // a destroyed cell.
    velmor::VeLanguageManager::instance()->unregistLanguageListen(this);
}

void ResolutionSettingCell::onLanguageChange() { }

void ResolutionSettingCell::initEqui(EM_RESOLUTION_TYPE type, const QSize& sourceSize, bool checkFormat, bool)
{
    // Without a resolution type the list follows the source size. The result of initResolution is
    // not needed here, since the first preset is an acceptable fallback.
    const QList<QString> list = type == RESOLUTION_NONE ? OutputDataTool::getResolutionList(sourceSize)
                                                        : OutputDataTool::getResolutionList(type, checkFormat);
    d->initResolution(list);
}

void ResolutionSettingCell::initReframe(EM_RESOLUTION_TYPE type, float ratio, bool keepTypeList, bool checkFormat,
    bool allowTwoToOne, bool offer7680x4320)
{
    const EM_RATIO_TYPE r = OutputDataTool::switchRatio(ratio);
    // On an unknown ratio, or 2:1 where the caller does not allow it, the box keeps its present
    // entries and selection.
    if (r == RATIO_NONE || (r == RATIO_2X1 && !allowTwoToOne)) {
        qInfo() << "ResolutionSettingCell::init ratioType error";
        return;
    }
    const bool typeList = keepTypeList && (type == RESOLUTION_SQUARE || type == RESOLUTION_13824_16X9);
    QList<QString> list = typeList ? OutputDataTool::getResolutionList(type, true)
                                   : OutputDataTool::getResolutionList(r, checkFormat);
    // Put in front, this size becomes entry 0 and so the fallback of initResolution. The 13824
    // type list, when kept, is left as it is.
    if (r == RATIO_16X9 && offer7680x4320 && !(keepTypeList && type == RESOLUTION_13824_16X9)) {
        list.prepend(QStringLiteral("7680x4320"));
    }
    const bool found = d->initResolution(list);
    if (!found && !keepTypeList && d->comboBox->count() >= 2) {
        // The last entry is the custom one, so count - 2 is the last preset: with four presets and
        // "Custom" the count is 5 and index 3 is chosen. This replaces the first preset that
        // initResolution has just selected.
        d->comboBox->setCurrentIndex(d->comboBox->count() - 2);
    }
}

void ResolutionSettingCell::initOrigin()
{
    // Signals are not blocked here, so the change of entry reaches onCurrentTextChanged, which
    // hides the custom edits and stores the original text as the last preset.
    d->comboBox->clear();
    d->comboBox->addItem(originText());
    d->comboBox->setCurrentIndex(0);
}

void ResolutionSettingCell::setDefaultResolution(int width, int height)
{
    d->setDefaultResolution(width, height);
}

void ResolutionSettingCell::setProRes(bool proRes, bool reselect)
{
    d->m_isProRes = proRes;
    // A box with a single entry, as initOrigin leaves it, has no presets to rewrite.
    if (d->comboBox->count() < 2) {
        return;
    }
    const QString wanted = QString("%1x%2").arg(d->m_defaultWidth).arg(d->m_defaultHeight);
    // The loop stops before the custom entry, which holds no size.
    for (int i = 0; i < d->comboBox->count() - 1; ++i) {
        const QString table = d->comboBox->itemData(i).toString();
        // The text is derived from the table size and not from the shown one, so switching back
        // and forth restores "2560x1280" exactly instead of rounding an already rounded
        // "2544x1272".
        const QString text = proRes ? getProResSize(table) : table;
        d->comboBox->setItemText(i, text);
        // The default is compared with the text of the new mode, so setDefaultResolution has to be
        // called first with a size in that form.
        if (reselect && text == wanted) {
            d->comboBox->setCurrentIndex(i);
        }
    }
}

QString ResolutionSettingCell::getProResSize(const QString& size)
{
    const QStringList parts = size.split('x', Qt::KeepEmptyParts);
    // Text that is not two parts around a lowercase "x" gives an empty string, which the list
    // overload then stores in place of the entry.
    if (parts.size() != 2) {
        return QString();
    }
    const QSize result = getProResSize(QSize(parts[0].toInt(), parts[1].toInt()));
    return QString("%1x%2").arg(result.width()).arg(result.height());
}

void ResolutionSettingCell::getProResSize(QList<QString>& list)
{
    for (QString& entry : list) {
        entry = getProResSize(entry);
    }
}

QSize ResolutionSettingCell::getProResSize(const QSize& size)
{
    const int w = size.width();
    const int h = size.height();
    // For 2560x1280, 2560 / 48 is 53.33, so the width becomes 53 * 48 = 2544 and the height
    // follows the ratio to 1272.
    const int w48 = roundHalfAway(double(w) / 48.0) * 48;
    // A zero width would be the divisor below, so the height is returned unchanged.
    if (w == 0) {
        return QSize(w48, h);
    }
    const int h48 = proResHeight(float(h) / float(w) * float(w48));
    return QSize(w48, h48);
}

bool ResolutionSettingCell::useOrigin() const
{
    return d->comboBox->currentText() == originText();
}

int ResolutionSettingCell::getWidth() const
{
    // The shown text is parsed, so in ProRes mode the rounded width is returned. The original
    // entry and a malformed text both give 0; useOrigin() tells them apart.
    const QString text = d->comboBox->currentText();
    if (text == customText()) {
        return d->widthEdit->text().toInt();
    }
    if (text == originText()) {
        return 0;
    }
    const QStringList parts = text.split('x', Qt::KeepEmptyParts);
    if (parts.size() != 2) {
        qWarning() << "getWidth" << QString("list size:%1 is not 2").arg(parts.size());
        return 0;
    }
    return parts[0].toInt();
}

int ResolutionSettingCell::getHeight() const
{
    // Takes the same branches as getWidth and must stay in step with it, so that both values come
    // from the same entry.
    const QString text = d->comboBox->currentText();
    if (text == customText()) {
        return d->heightEdit->text().toInt();
    }
    if (text == originText()) {
        return 0;
    }
    const QStringList parts = text.split('x', Qt::KeepEmptyParts);
    if (parts.size() != 2) {
        qWarning() << "getHeight" << QString("list size:%1 is not 2").arg(parts.size());
        return 0;
    }
    return parts[1].toInt();
}

void ResolutionSettingCell::onWidthEditChange()
{
    const int w = d->widthEdit->text().toInt();
    int h = OutputDataTool::nearestEven(float(double(w) / double(d->m_ratio)));
    if (d->m_isProRes) {
        const int w48 = roundHalfAway(double(w) / 48.0) * 48;
        // With ratio 2 and a typed 1000, h is 500; 1000 / 48 rounds to 21, so the width becomes
        // 1008 and the height 504. Zero is left out because it divides the height below.
        if (w48 != w && w != 0) {
            d->widthEdit->setValue(w48);
            h = proResHeight(float(h) / float(w) * float(w48));
        }
    }
    d->heightEdit->setValue(h);
    emit resolutionChange();
}

void ResolutionSettingCell::onHeightEditChange()
{
    const int h = d->heightEdit->text().toInt();
    int w = OutputDataTool::nearestEven(d->m_ratio * float(h));
    if (d->m_isProRes) {
        const int w48 = roundHalfAway(double(w) / 48.0) * 48;
        if (w48 != w && w != 0) {
            // The height is scaled with the unrounded w, so w may take the value of w48 only
            // afterwards. With ratio 2 and a typed 500, w is 1000 and w48 is 1008, so the height
            // edit changes to 504.
            d->heightEdit->setValue(proResHeight(float(w48) * (float(h) / float(w))));
            w = w48;
        }
    }
    d->widthEdit->setValue(w);
    emit resolutionChange();
}
