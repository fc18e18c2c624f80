/*
 * Lays out six picture radio buttons with labels and keeps the chosen one in m_index, with -1 for
 * no choice yet. User clicks end in choose(), which stores the index and reports it; the custom
 * button first goes through a file dialog and setCustomFile(). Code that loads settings uses
 * setCurrentFile(), which checks a button without reporting. getCurrentFile() turns the index back
 * into a path.
 */
#include "app/setting/cell/settinglogostyleitem.h"

#include "app/setting/cell/pixmapradiobutton.h"
#include "external/qt_module/basewidget/veqssmanager.h"
#include "external/qt_module/qt_utils/picturebudget.h"
#include "external/qt_module/basewidget/widget/filedialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QVariant>

namespace {

// The position is the style index used throughout: 0 for none, 1 to 4 for the built-in styles, 5
// for custom. It is also the value reported to the list, so the order of these tables matters.
const char* const kRadioNames[6]
    = { "noneRadio", "style1Radio", "style2Radio", "style3Radio", "style4Radio", "customRadio" };
const char* const kLabelNames[6]
    = { "noneLabel", "style1Label", "style2Label", "style3Label", "style4Label", "customLabel" };
// Placeholder texts; onLanguageChange() replaces them before the constructor ends.
const char* const kDesignTexts[6] = { "None", "Style1", "Style2", "Style3", "Style4", "Custom" };

SettingLogoStyleItem::FilePicker& picker()
{
    static SettingLogoStyleItem::FilePicker p;
    return p;
}

QString lang(const char* key)
{
    return velmor::VeLanguageManager::instance()->getValue(QString::fromLatin1(key));
}

} // namespace

// Setting an empty function brings back the normal file dialog, since slot_customRadioClick()
// tests the picker before using it.
void SettingLogoStyleItem::setFilePicker(FilePicker p)
{
    picker() = std::move(p);
}

SettingLogoStyleItem::SettingLogoStyleItem(QWidget* parent)
    : myWidget::AttribItemBase(parent)
{
    setObjectName(QStringLiteral("SettingLogoStyleItemClass"));
    setWindowTitle(QStringLiteral("SettingLogoStyleItem"));
    resize(288, 216);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFixedHeight(216);

    auto* outer = new QVBoxLayout(this);
    outer->setObjectName(QStringLiteral("verticalLayout"));
    outer->setSpacing(8);
    outer->setContentsMargins(20, 8, 20, 8);
    auto* grid = new QGridLayout();
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setHorizontalSpacing(15);
    grid->setVerticalSpacing(4);
    outer->addLayout(grid);
    for (int i = 0; i < 6; ++i) {
        auto* radio = new myWidget::PixmapRadioButton(this);
        radio->setObjectName(QString::fromLatin1(kRadioNames[i]));
        radio->setFixedSize(72, 72);
        auto* label = new QLabel(QString::fromLatin1(kDesignTexts[i]), this);
        label->setObjectName(QString::fromLatin1(kLabelNames[i]));
        label->setFixedHeight(14);
        label->setAlignment(Qt::AlignCenter);
        // Radios take grid rows 0 and 2, and their labels the row below. Index 4, for example,
        // puts its radio at row 2, column 1 and its label at row 3, column 1.
        const int row = i < 3 ? 0 : 2;
        grid->addWidget(radio, row, i % 3);
        grid->addWidget(label, row + 1, i % 3);
        m_radios.insert(i, radio);
        m_labels.insert(i, label);
    }
    m_comment = new QLabel(QStringLiteral("*Prefer 500x 500 png format for the logo"), this);
    m_comment->setObjectName(QStringLiteral("commentLabel"));
    m_comment->setFixedHeight(14);
    outer->addWidget(m_comment);

    for (QString& file : m_styleFiles) {
        file = QStringLiteral(":/images/images/setting/Orvane/icon_style1.svg");
    }
    // The none and add icons are drawn at 24 pixels in the middle of the circle, while the style
    // pictures fill the full 72.
    m_radios[0]->setPixmap(QPixmap(QStringLiteral(":/images/images/setting/Orvane/icon_none.svg")), QSize(24, 24));
    for (int i = 1; i <= 4; ++i) {
        m_radios[i]->setPixmap(QPixmap(m_styleFiles[i - 1]), QSize(72, 72));
    }
    m_radios[5]->setPixmap(QPixmap(QStringLiteral(":/images/images/setting/Orvane/icon_add.svg")), QSize(24, 24));
    setStyleSheet(velmor::VeQssManager::instance()->getQssByFileName(QStringLiteral("settinglogoitem.qss")));

    // Connected to clicked rather than toggled, so a setChecked() from code does not count as a
    // user's choice.
    for (int i = 0; i <= 4; ++i) {
        connect(
            m_radios[i], &QRadioButton::clicked, this, [this, i] { choose(i); }, Qt::DirectConnection);
    }
    connect(m_radios[5], &QRadioButton::clicked, this, &SettingLogoStyleItem::slot_customRadioClick);
    velmor::VeLanguageManager::instance()->registLanguageListen(this);
    onLanguageChange();
}

SettingLogoStyleItem::~SettingLogoStyleItem()
{
    // The manager was given a plain pointer to this object, so it has to be taken back before the
    // object is gone.
    velmor::VeLanguageManager::instance()->unregistLanguageListen(this);
}

// The index is stored first, so a slot that calls getCurrentFile() during the signal gets the new
// choice.
void SettingLogoStyleItem::choose(int index)
{
    m_index = index;
    emit s_attribChanged(0, QVariant(index), 0);
}

void SettingLogoStyleItem::slot_customRadioClick()
{
    const QString file = picker() ? picker()(this)
                                  : velmor::getOpenFileName(this, lang("Import_Select_a_file"), QString(),
                                      velmor::nameFilter(QStringLiteral("Image file"), { "jpg", "jpeg", "png" }));
    setCustomFile(file);
    // Tests the stored path, not the answer of the dialog: if the dialog is cancelled but a custom
    // picture was taken earlier, that picture is chosen again.
    if (!m_customFile.isEmpty()) {
        choose(5);
        return;
    }
    // Nothing taken: the earlier choice stays checked.
    if (auto* radio = m_radios.value(m_index)) {
        radio->setChecked(true);
    } else {
        // With no earlier choice there is no other button to check. An auto-exclusive button
        // refuses to be unchecked while it is the checked one of its group, so the exclusivity is
        // lifted for a moment.
        m_radios[5]->setAutoExclusive(false);
        m_radios[5]->setChecked(false);
        m_radios[5]->setAutoExclusive(true);
    }
}

// Neither selects the custom style nor reports anything; callers do that. If the path is refused,
// the earlier picture and path stay.
void SettingLogoStyleItem::setCustomFile(const QString& file)
{
    // A regular file only (isFile() is false for a named pipe, whose open
    // would wait for good).
    if (file.isEmpty() || !QFileInfo(file).isFile()) {
        return;
    }
    // A picked file from outside: decoded scaled to the button and within the
    // picture budget (a refused one leaves the button empty).
    m_radios[5]->setPixmap(QPixmap::fromImage(velmor::readPictureWithinBudget(file, QSize(144, 144))), QSize(72, 72));
    m_customFile = file;
}

// An empty path selects none. A path that is no built-in one counts as custom, and its picture is
// loaded only if it differs from the one already held.
void SettingLogoStyleItem::setCurrentFile(const QString& file)
{
    int index = 5;
    if (file.isEmpty()) {
        index = 0;
    } else {
        for (int i = 0; i < 4; ++i) {
            if (file == m_styleFiles[i]) {
                index = i + 1;
                break;
            }
        }
    }
    if (index == 5 && file != m_customFile) {
        setCustomFile(file);
    }
    m_index = index;
    if (auto* radio = m_radios.value(index)) {
        radio->setChecked(true);
    }
}

// Index 3, for example, gives m_styleFiles[2]. The result is empty both for none and while nothing
// has been chosen.
QString SettingLogoStyleItem::getCurrentFile() const
{
    if (m_index >= 1 && m_index <= 4) {
        return m_styleFiles[m_index - 1];
    }
    return m_index == 5 ? m_customFile : QString();
}

void SettingLogoStyleItem::onLanguageChange()
{
    m_labels[0]->setText(lang("Setting_Logo_StyleNone"));
    for (int i = 1; i <= 4; ++i) {
        m_labels[i]->setText(lang("Setting_Logo_Style") + QString::number(i));
    }
    m_labels[5]->setText(lang("Setting_Logo_StyleCustom"));
    m_comment->setText(lang("Setting_Logo_StyleAnnonce"));
}
