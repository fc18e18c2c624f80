// The keys at a fresh start without a window manager (as under the test
// display), in a process of its own: the hand-back installed before any
// window of the studio is shown, the first window shown takes the keys by
// itself, and a key sent as the keyboard sends it reaches that window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include "external/qt_module/basewidget/widget/activationhandback.h"
#include "external/qt_module/basewidget/widget/windowmanager.h"
#include "widgetkit/modalwindows.h"
#include "widgetkit/widgetkit_fixtures.h"

namespace {

// A focus event of the display takes a round trip; a loaded machine is
// given ample time.
constexpr int kActivationMs = 10000;

// A start page that counts the Right keys it is given.
class Page : public QWidget {
public:
    int rights = 0;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Right) {
            ++rights;
        }
        QWidget::keyPressEvent(event);
    }
};

} // namespace

TEST(ActivationStart, TheFirstWindowOfAFreshStartTakesTheKeys)
{
    static vetest::SettingsSandbox sandbox;
    ASSERT_FALSE(velmor::isWindowManagerRunning());
    ASSERT_EQ(QApplication::activeWindow(), nullptr);
    ASSERT_TRUE(QApplication::topLevelWidgets().isEmpty());
    // As the studio's application does before its first window opens.
    velmor::installActivationHandBack();

    Page page;
    page.setWindowTitle("start page");
    auto* layout = new QVBoxLayout(&page);
    layout->addWidget(new QLabel("Projects", &page));
    page.resize(480, 320);
    page.show(); // shown, not activated: nobody else gives it the keys
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&page));
    EXPECT_TRUE(QTest::qWaitFor([&page] { return QApplication::activeWindow() == &page; }, kActivationMs))
        << "the first window shown has no keys";
    vetest::saveScreenshot(&page, "fresh_start_first_window");

    ASSERT_TRUE(vetest::pressAsKeyboard(Qt::Key_Right)) << "no window takes the keys";
    EXPECT_EQ(page.rights, 1);
}
