/*
 * Keeps a fixed-width stack in which a page's index equals its setting type value, so switching is
 * a plain index change. The constructor first fills the places 0 to 7 with empty widgets, and
 * addPage then swaps each for its real page and records it in m_pages. showType works on the
 * stack, while isValidate asks the page found in the map. Both must agree on the type numbers, so
 * a new type needs its place in the loop's range as well as an addPage call.
 */
#include "app/setting/page/settingwidget2.h"

#include "app/setting/page/settingpage2audio.h"
#include "app/setting/page/settingpage2color.h"
#include "app/setting/page/settingpage2dash.h"
#include "app/setting/page/settingpage2info.h"
#include "app/setting/page/settingpage2logo.h"
#include "app/setting/page/settingpage2mediaproc.h"
#include "app/setting/page/settingpage2stab.h"
#include "app/setting/page/settingpage2stit.h"
#include "external/qt_module/basewidget/veqssmanager.h"

#include <QCloseEvent>
#include <QPainter>
#include <QStackedWidget>
#include <QStyleOption>
#include <QVBoxLayout>

namespace settingPage2 {

SettingWidget2::SettingWidget2(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("SettingWidget2Class"));
    setWindowTitle(QStringLiteral("SettingWidget2"));
    setFixedWidth(286);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    m_stack->setObjectName(QStringLiteral("stackedWidget"));
    layout->addWidget(m_stack);

    // Pages not built yet keep empty places that never apply.
    for (int type = eSettingStab; type <= eSettingInfo; ++type) {
        // The empty widgets must exist before the first addPage: QStackedWidget appends when the
        // index is past its end, so the media-processing page, added first for index 1, would
        // otherwise land at 0.
        auto* placeholder = new QWidget;
        placeholder->setObjectName(QStringLiteral("pageEmpty%1").arg(type));
        m_stack->addWidget(placeholder);
    }
    addPage(eSettingMediaProc, new SettingPage2MediaProc, "pageMediaProc");
    addPage(eSettingStab, new SettingPage2Stab, "pageStab");
    addPage(eSettingStit, new SettingPage2Stit, "pageStit");
    addPage(eSettingDash, new SettingPage2Dash, "pageDash");
    addPage(eSettingColor, new SettingPage2Color, "pageColor");
    addPage(eSettingAudio, new SettingPage2Audio, "pageAudio");
    addPage(eSettingLogo, new SettingPage2Logo, "pageLogo");
    addPage(eSettingInfo, new SettingPage2Info, "pageInfo");
    m_stack->setCurrentIndex(0);

    setStyleSheet(velmor::VeQssManager::instance()->getQssByFileName(QStringLiteral("settingwidget2_orvane.qss")));
}

SettingWidget2::~SettingWidget2() = default;

// Needs a widget already standing at the type's index. Inserting pushes that old widget one place
// up, and removing it brings the later pages back to their own indices, so the count goes 8, 9, 8.
// removeWidget does not delete, hence the explicit delete.
void SettingWidget2::addPage(eSettingType type, SettingPage2Base* page, const char* objectName)
{
    page->setObjectName(QLatin1String(objectName));
    QWidget* old = m_stack->widget(int(type));
    m_stack->insertWidget(int(type), page);
    m_stack->removeWidget(old);
    delete old;
    m_pages.insert(int(type), page);
    connect(page, &SettingPage2Base::s_close, this, &SettingWidget2::s_close);
}

void SettingWidget2::showType(eSettingType type)
{
    // The cast gives null if another kind of widget stands at that index. The check must come
    // before the switch, because it asks whether the media-processing page is still the current
    // one.
    auto* mediaProc = qobject_cast<SettingPage2MediaProc*>(m_stack->widget(int(eSettingMediaProc)));
    if (type != eSettingMediaProc && mediaProc && m_stack->currentWidget() == mediaProc) {
        // The media-processing page ends its colour picking and keeps the colours.
        mediaProc->setFetch(false, true);
    }
    // eSettingNone is -1 and fails the first test, so the current page stays.
    if (type >= 0 && type < m_stack->count()) {
        m_stack->setCurrentIndex(int(type));
    }
}

bool SettingWidget2::isValidate(eSettingType type, const RenderConfig& config)
{
    SettingPage2Base* p = m_pages.value(int(type), nullptr);
    return p && p->isValidate(config);
}

void SettingWidget2::paintEvent(QPaintEvent*)
{
    // A QWidget subclass has to draw PE_Widget itself for a style sheet's background and border to
    // appear.
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

void SettingWidget2::closeEvent(QCloseEvent* event)
{
    // The map only borrows the pages, which the stack owns, so clearing deletes nothing. From here
    // on isValidate answers false for each type and page() returns null.
    m_pages.clear();
    QWidget::closeEvent(event);
}

} // namespace settingPage2
