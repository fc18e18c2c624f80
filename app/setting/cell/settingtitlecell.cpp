/*
 * Builds a title row between two thin lines: the title with a reset button beside it, and a
 * checkable switch at the right end. The cell acts on no click itself; it hands them to
 * switchBtnClicked and resetBtnClicked, and the owner reads the switch through isSwitched().
 */
#include "app/setting/cell/settingtitlecell.h"

#include "app/vepublicfunc.h"
#include "external/qt_module/basewidget/veqssmanager.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

SettingTitleCell::SettingTitleCell(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("SettingTitleCell"));
    setWindowTitle(QStringLiteral("Form"));
    resize(270, 38);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The two lines take 1 pixel each, which leaves 36 for the row between them.
    setFixedHeight(38);

    auto* outer = new QVBoxLayout(this);
    outer->setObjectName(QStringLiteral("verticalLayout"));
    outer->setSpacing(0);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* topLine = new QWidget(this);
    topLine->setObjectName(QStringLiteral("lineWidget_2"));
    topLine->setFixedHeight(1);
    outer->addWidget(topLine);

    auto* container = new QWidget(this);
    container->setObjectName(QStringLiteral("container"));
    auto* row = new QHBoxLayout(container);
    row->setObjectName(QStringLiteral("horizontalLayout_2"));
    row->setSpacing(2);
    row->setContentsMargins(20, 0, 14, 0);
    m_title = new QLabel(container);
    m_title->setObjectName(QStringLiteral("titleLabel"));
    row->addWidget(m_title);
    m_resetBtn = new QPushButton(container);
    m_resetBtn->setObjectName(QStringLiteral("resetBtn"));
    m_resetBtn->setFixedSize(20, 20);
    m_resetBtn->setFocusPolicy(Qt::NoFocus);
    // Hidden until setResetBtnVisible(true); a hidden widget takes no room in the layout.
    m_resetBtn->hide();
    row->addWidget(m_resetBtn);
    // The expanding spacer takes the spare width, which keeps the reset button next to the title
    // and pushes the switch to the right.
    row->addItem(new QSpacerItem(119, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_switchBtn = new QPushButton(container);
    m_switchBtn->setObjectName(QStringLiteral("switchBtn"));
    m_switchBtn->setFixedSize(20, 20);
    m_switchBtn->setFocusPolicy(Qt::NoFocus);
    m_switchBtn->setCheckable(true);
    // The switch starts in the on state, so isSwitched() is true before the user has touched it.
    m_switchBtn->setChecked(true);
    row->addWidget(m_switchBtn);
    outer->addWidget(container);

    auto* bottomLine = new QWidget(this);
    bottomLine->setObjectName(QStringLiteral("lineWidget"));
    bottomLine->setFixedHeight(1);
    outer->addWidget(bottomLine);

    connect(m_switchBtn, &QPushButton::clicked, this, &SettingTitleCell::switchBtnClicked);
    connect(m_resetBtn, &QPushButton::clicked, this, &SettingTitleCell::resetBtnClicked);

    // The project kind is asked once, here, so an existing cell keeps its style sheet if the
    // answer changes later.
    setStyleSheet(velmor::VeQssManager::instance()->getQssByFileName(VePublicFunc::isQuindleProject()
            ? QStringLiteral("settingtitlecell_quindle.qss")
            : QStringLiteral("settingtitlecell_orvane.qss")));
}

SettingTitleCell::~SettingTitleCell() = default;

void SettingTitleCell::setTitleText(const QString& text)
{
    m_title->setText(text);
}

QString SettingTitleCell::titleText() const
{
    return m_title->text();
}

// Independent of visibility: enabling the button does not show it.
void SettingTitleCell::setResetBtnEnable(bool enable)
{
    m_resetBtn->setEnabled(enable);
}

void SettingTitleCell::setResetBtnVisible(bool visible)
{
    m_resetBtn->setVisible(visible);
}

// A checkable button toggles before it emits clicked, so a handler of the switch click already
// reads the new state here.
bool SettingTitleCell::isSwitched() const
{
    return m_switchBtn->isChecked();
}
