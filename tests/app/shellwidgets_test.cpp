// The shell's widgets and widget helpers driven under Xvfb: message boxes
// answered by a timer with the mask requests around them, widget helpers,
// SVG and shadow painting, the file-manager reveal, the dialog base's fades,
// the loading overlay's modes and the screen handler.

#include "app/dialogbase.h"
#include "app/loadingwidget.h"
#include "app/mainwindow/Screen/screenhandler.h"
#include "app/vepublicfunc.h"
#include "app/vesignaler.h"
#include "external/qt_module/basewidget/widget/translucency.h"
#include "tests/support/widgetkit/widgetkit_fixtures.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <functional>

#include <gtest/gtest.h>

namespace {

using velmor::VeMessageBox;

// Records the mask requests and, when a modal box comes up, acts on it.
class BoxDriver {
public:
    // The connection lives as long as `context`, a member, so it ends with the driver and a later
    // driver starts with its own empty list.
    BoxDriver()
    {
        QObject::connect(VeSignaler::instance(), &VeSignaler::sig_mainwinow_mask, &context,
            [this](bool show, const QRect& rect) {
                masks.push_back(show);
                EXPECT_TRUE(rect.isNull());
                if (show) {
                    // Checked during the emission itself: the helper has to ask for the mask
                    // before its box becomes the active modal widget.
                    EXPECT_EQ(QApplication::activeModalWidget(), nullptr); // before the box
                }
            });
    }
    // Runs `act` on the box once it is shown.
    void answer(std::function<void(VeMessageBox*)> act)
    {
        // Held by a shared pointer that the function also captures, because answer() returns long
        // before the box appears and the function must still exist to schedule itself again.
        auto poll = std::make_shared<std::function<void()>>();
        *poll = [this, act, poll] {
            // The helper under test blocks in the box's own event loop, so the test can reach the
            // box just from a timer that fires inside that loop. Until a visible VeMessageBox is
            // the active modal widget, the check repeats after 10 ms.
            if (auto* box = qobject_cast<VeMessageBox*>(QApplication::activeModalWidget())) {
                if (box->isVisible()) {
                    seen = box;
                    // The buttons are read before `act`, since acting closes the box.
                    // isVisibleTo() asks whether the button would show inside the box, so the
                    // answer does not depend on the box's own window state.
                    okVisible = box->okButton()->isVisibleTo(box);
                    noVisible = box->noButton()->isVisibleTo(box);
                    cancelVisible = box->cancelButton()->isVisibleTo(box);
                    okText = box->okButton()->text();
                    okSheet = box->okButton()->styleSheet();
                    noSheet = box->noButton()->styleSheet();
                    cancelSheet = box->cancelButton()->styleSheet();
                    if (!shotName.isEmpty()) {
                        // Has to come before `act`, while the box is still on the screen.
                        vetest::saveScreenshot(box, shotName);
                    }
                    act(box);
                    // Returning without a new timer ends the polling, so one call of answer()
                    // handles one box.
                    return;
                }
            }
            QTimer::singleShot(10, *poll);
        };
        QTimer::singleShot(10, *poll);
    }
    QObject context;
    std::vector<bool> masks;
    // Stays null until a box has been answered. The tests compare it with null and do not use the
    // box through it.
    VeMessageBox* seen = nullptr;
    bool okVisible = false, noVisible = false, cancelVisible = false;
    QString okText, okSheet, noSheet, cancelSheet, shotName;
};

void click(QPushButton* button)
{
    QTest::mouseClick(button, Qt::LeftButton);
}

// Each row opens a box through one helper, answers it from the timer and checks the returned
// number: 1 for ok, 8 for no, 2 for cancel. Closing the box counts as cancel, so "question closed"
// also expects 2. The three flags state which buttons the helper shows.
TEST(MessageHelpersTest, ReturnedButtonsAndMasks)
{
    struct Case {
        const char* what;
        std::function<int()> run;
        std::function<void(VeMessageBox*)> act;
        int expected;
        bool ok, no, cancel;
    };
    const Case cases[] = {
        { "question ok", [] { return VePublicFunc::question("T", "Q?"); }, [](VeMessageBox* b) { click(b->okButton()); },
            1, true, true, true },
        { "question no", [] { return VePublicFunc::question("T", "Q?"); }, [](VeMessageBox* b) { click(b->noButton()); },
            8, true, true, true },
        { "question closed", [] { return VePublicFunc::question("T", "Q?"); }, [](VeMessageBox* b) { b->close(); }, 2,
            true, true, true },
        { "question1 no", [] { return VePublicFunc::question1("T", "Q?"); },
            [](VeMessageBox* b) { click(b->noButton()); }, 8, true, true, false },
        { "question2 cancel", [] { return VePublicFunc::question2("T", "Q?"); },
            [](VeMessageBox* b) { click(b->cancelButton()); }, 2, true, false, true },
        { "question3 ok", [] {
             return VePublicFunc::question3("T", "Q?", velmor::EM_MESSAGEBOX_ICON_QUESTION, "Go", "Stop");
         },
            [](VeMessageBox* b) {
                // Read while the box is up, as the driver itself records the text of the ok button
                // but not of the cancel button.
                EXPECT_EQ(b->cancelButton()->text(), "Stop");
                click(b->okButton());
            },
            1, true, false, true },
        { "tip", [] {
             VePublicFunc::tip("T", "Done", velmor::EM_MESSAGEBOX_ICON_INFORMATION, "Got it");
             // tip's result is not looked at, so the row returns a fixed -1 to fit the shared
             // comparison.
             return -1;
         },
            [](VeMessageBox* b) { click(b->okButton()); }, -1, true, false, false },
        { "information", [] {
             VePublicFunc::information("T", "Note");
             return -1;
         },
            [](VeMessageBox* b) { click(b->cancelButton()); }, -1, false, false, true },
    };
    for (const Case& c : cases) {
        // A new driver for each row, so the mask list and the recorded button states hold nothing
        // from the row before.
        BoxDriver driver;
        // Comparing addresses picks out the first row, so a single screenshot is taken for the
        // table.
        if (&c == &cases[0]) {
            driver.shotName = "app_message_question";
        }
        // Must be armed before c.run(), which does not return until something answers the box.
        driver.answer(c.act);
        EXPECT_EQ(c.run(), c.expected) << c.what;
        // Stops here if no box was seen, because the recorded states below would then be mere
        // defaults.
        ASSERT_NE(driver.seen, nullptr) << c.what;
        // One request to show the mask and one to remove it, in that order, however the box was
        // answered.
        EXPECT_EQ(driver.masks, (std::vector<bool> { true, false })) << c.what;
        EXPECT_EQ(driver.okVisible, c.ok) << c.what;
        EXPECT_EQ(driver.noVisible, c.no) << c.what;
        EXPECT_EQ(driver.cancelVisible, c.cancel) << c.what;
        if (std::string(c.what) == "tip") {
            EXPECT_EQ(driver.okText, "Got it");
        }
    }
}

// The style list is matched by position: ok, no, cancel. With n = 2 the list is red and green, so
// ok turns red, no turns green and cancel keeps an empty sheet. A short or empty list is therefore
// valid, and the no button takes its sheet although question2 does not show it.
TEST(MessageHelpersTest, Question2Styles)
{
    const QStringList full { "color: red;", "color: green;", "color: blue;" };
    for (int n = 0; n <= 3; ++n) {
        BoxDriver driver;
        driver.answer([](VeMessageBox* b) { click(b->okButton()); });
        EXPECT_EQ(VePublicFunc::question2("T", "Q?", nullptr, -1, full.mid(0, n)), 1);
        EXPECT_EQ(driver.okSheet, n > 0 ? full[0] : QString()) << n;
        EXPECT_EQ(driver.noSheet, n > 1 ? full[1] : QString()) << n;
        EXPECT_EQ(driver.cancelSheet, n > 2 ? full[2] : QString()) << n;
    }
}

TEST(WidgetHelpersTest, VisibilityComboAndScale)
{
    VePublicFunc::setVisible(nullptr, true); // only logs

    // A widget whose setVisible is counted.
    struct Counting : QWidget {
        // QWidget::setVisible is virtual, so a call made through a QWidget pointer is counted here
        // as well.
        int calls = 0;
        void setVisible(bool v) override
        {
            ++calls;
            QWidget::setVisible(v);
        }
    };
    Counting w;
    // The widget has not been shown yet, so this first request is a real change and gets through.
    // The count then rises again just for the change back to hidden.
    VePublicFunc::setVisible(&w, true);
    EXPECT_EQ(w.calls, 1);
    VePublicFunc::setVisible(&w, true); // already shown: no second call
    EXPECT_EQ(w.calls, 1);
    VePublicFunc::setVisible(&w, false);
    EXPECT_EQ(w.calls, 2);
    VePublicFunc::setVisible(&w, false);
    EXPECT_EQ(w.calls, 2);

    QComboBox box;
    box.addItems({ "a", "b" });
    VePublicFunc::setComboBoxTrans(&box);
    // The list view sits inside a separate top-level popup, and the window flags and the
    // translucency attribute belong to that window, not to the view or the combo box.
    QWidget* popup = box.view()->window();
    EXPECT_TRUE(popup->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(popup->windowFlags() & Qt::NoDropShadowWindowHint);
    // Translucent where a compositor blends it, else opaque and clipped.
    EXPECT_EQ(popup->testAttribute(Qt::WA_TranslucentBackground), velmor::isCompositingManagerRunning());
    // The same attribute seen from the other side: a popup must be either translucent or reported
    // as opaque without a compositor, not both and not neither.
    EXPECT_NE(popup->testAttribute(Qt::WA_TranslucentBackground), velmor::isOpaqueWithoutCompositor(popup));
    // A null combo box has to be accepted without a crash.
    VePublicFunc::setComboBoxTrans(nullptr);

    // Without a widget there is no screen to ask, and the scale falls back to 1.
    EXPECT_DOUBLE_EQ(VePublicFunc::getScreenScale(nullptr), 1.0);
    QWidget shown;
    shown.show();
    // The comparison below needs a window that has really arrived on a screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown));
    EXPECT_DOUBLE_EQ(VePublicFunc::getScreenScale(&shown), shown.screen()->devicePixelRatio());

    int hidden = 0;
    QObject ctx;
    QObject::connect(VeSignaler::instance(), &VeSignaler::sig_hideFov, &ctx, [&] { ++hidden; });
    // The helper just passes the request on to the hub. The lambda runs during the call, so the
    // counter can be read right after it.
    VePublicFunc::hideFov();
    EXPECT_EQ(hidden, 1);
    QString info;
    QObject::connect(VeSignaler::instance(), &VeSignaler::sig_showInformation, &ctx, [&](const QString& t) { info = t; });
    VePublicFunc::showInformation("tip text");
    EXPECT_EQ(info, "tip text");
}

TEST(DrawingTest, SvgSizesAndShadows)
{
    QTemporaryDir dir;
    const QString svg = dir.filePath("icon.svg");
    ASSERT_TRUE(vetest::writeBytes(svg,
        "<svg xmlns='http://www.w3.org/2000/svg' width='24' height='24'><rect x='0' y='0' width='24' height='24' "
        "fill='#ff0000'/></svg>"));
    // The expected side is 24 times the scale in whole pixels: 24 * 1.5 = 36, and 24 * 1.3 = 31.2
    // gives 31.
    const std::pair<float, int> sizes[] = { { 2.0f, 48 }, { 1.5f, 36 }, { 1.3f, 31 }, { 1.0f, 24 } };
    for (const auto& s : sizes) {
        const QPixmap pixmap = VePublicFunc::getSvgPixmap(svg, s.first);
        EXPECT_EQ(pixmap.size(), QSize(s.second, s.second)) << s.first;
        const QImage image = VePublicFunc::getSvgImage(svg, s.first);
        EXPECT_EQ(image.size(), QSize(s.second, s.second));
        // The size alone would also fit a blank image; a red centre shows that the picture was
        // rendered and scaled into it.
        EXPECT_EQ(image.pixelColor(s.second / 2, s.second / 2), QColor(Qt::red));
    }
    // A file that is missing and one that cannot be parsed both give an empty result instead of a
    // blank picture of some size.
    EXPECT_EQ(VePublicFunc::getSvgImage(dir.filePath("none.svg"), 2.0f).size(), QSize(0, 0));
    ASSERT_TRUE(vetest::writeBytes(dir.filePath("bad.svg"), "<svg"));
    EXPECT_EQ(VePublicFunc::getSvgPixmap(dir.filePath("bad.svg"), 2.0f).size(), QSize(0, 0));

    // A 40x40 square's shadow: filled (pen 0) darkens its middle; stroked (pen 2) only its outline.
    QPainterPath square;
    square.addRect(0, 0, 40, 40);
    // Draws the shadow on a clear canvas and returns two alpha values. The 40x40 square moved by
    // (20, 20) covers 20 to 60 on both axes, so (40, 40) is its middle and (20, 40) lies on its
    // left edge.
    auto shadowAlpha = [&](int pen) {
        QImage canvas(80, 80, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        QPainter p(&canvas);
        VePublicFunc::drawShadow(&p, square, QPointF(20, 20), 2.0, QColor(0, 0, 0, 200), pen);
        // The painter has to let go of the image before its pixels are read.
        p.end();
        return std::make_pair(qAlpha(canvas.pixel(40, 40)), qAlpha(canvas.pixel(20, 40)));
    };
    const auto filled = shadowAlpha(0);
    const auto stroked = shadowAlpha(2);
    EXPECT_GT(filled.first, 150); // the middle
    EXPECT_LT(stroked.first, 10);
    EXPECT_GT(stroked.second, 40); // the left edge
    EXPECT_GT(filled.second, 40);

    // A pixmap's shadow is drawn under the pixmap, which lands on top.
    QPixmap chip(10, 10);
    chip.fill(Qt::blue);
    QImage canvas(60, 60, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter p(&canvas);
    // The chip covers 20 to 30 and its shadow is moved by 3, to about 23 to 33. Pixel (32, 32) is
    // thus outside the chip but inside the shadow, (25, 25) is inside the chip, and (5, 5) is too
    // far off for either.
    VePublicFunc::drawShadow(&p, chip, QRectF(20, 20, 10, 10), 4.0, QColor(0, 0, 0, 255), QPointF(3, 3));
    p.end();
    EXPECT_EQ(canvas.pixelColor(25, 25), QColor(Qt::blue));
    EXPECT_GT(qAlpha(canvas.pixel(32, 32)), 0); // the offset shadow shows past the pixmap
    EXPECT_EQ(qAlpha(canvas.pixel(5, 5)), 0);
}

// QDesktopServices calls its handler by slot name through the meta-object, which is why this small
// class needs Q_OBJECT and why the generated moc file is included at the end.
class UrlCatcher : public QObject {
    Q_OBJECT
public slots:
    void open(const QUrl& url) { urls << url; }

public:
    QList<QUrl> urls;
};

// The file name holds a quote, backslashes, a line break and a semicolon, which would upset a
// command line built from it. What must arrive is one URL for the folder, without the file name.
// The second call names a file that does not exist and must open nothing.
TEST(LocateFileTest, OpensTheFolderWithoutRunningAnything)
{
    QTemporaryDir dir;
    const QString odd = dir.filePath("we\"ird\\na\nme; rm -rf x.mp4");
    ASSERT_TRUE(vetest::writeBytes(odd, "x"));
    UrlCatcher catcher;
    // Takes over the "file" scheme, so the request lands in the catcher and no file manager is
    // started.
    QDesktopServices::setUrlHandler("file", &catcher, "open");
    VePublicFunc::locateFile(odd);
    VePublicFunc::locateFile(dir.filePath("missing.mp4"));
    // Removed before the assertion, which may leave the test early, and before the catcher is
    // destroyed.
    QDesktopServices::unsetUrlHandler("file");
    ASSERT_EQ(catcher.urls.size(), 1);
    EXPECT_EQ(catcher.urls.first().toLocalFile(), dir.path());
}

TEST(DialogBaseTest, FadesInWithMaskAndOutWithoutSecondRequest)
{
    std::vector<bool> masks;
    QObject ctx;
    QObject::connect(VeSignaler::instance(), &VeSignaler::sig_mainwinow_mask, &ctx,
        [&](bool show, const QRect& rect) {
            masks.push_back(show);
            EXPECT_TRUE(rect.isNull());
        });
    DialogBase dialog;
    dialog.resize(320, 200);
    auto* label = new QLabel("Dialog base", &dialog);
    label->move(40, 40);
    // Showing sends the mask request at once, while the dialog itself is still fully transparent
    // and has its fade ahead.
    dialog.show();
    EXPECT_EQ(masks, (std::vector<bool> { true }));
    EXPECT_DOUBLE_EQ(dialog.fadeOpacity(), 0.0);
    EXPECT_TRUE(dialog.isFading());
    // Five steps of 0.2 reach full opacity; each step is one timer tick.
    for (int step = 1; step <= 5; ++step) {
        // The timer's slot is called by hand. No events are processed inside this loop, so the
        // real timer cannot add steps of its own.
        dialog.slot_timerFadeTimeout();
        EXPECT_NEAR(dialog.fadeOpacity(), 0.2 * step, 1e-9) << step;
    }
    EXPECT_FALSE(dialog.isFading());
    // Waiting does process events, so it comes after the fade has ended, and the screenshot then
    // shows the dialog at full opacity.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_FALSE(vetest::saveScreenshot(&dialog, "app_dialogbase").isEmpty());

    // A plain hide, with no FadeOut before it, has to give the mask back itself.
    dialog.hide();
    EXPECT_EQ(masks, (std::vector<bool> { true, false }));

    // Fade-out: the mask goes at once, the close comes once the dialog is invisible.
    dialog.show();
    // Runs the second fade-in to its end, so that the fade-out starts from full opacity.
    for (int i = 0; i < 5; ++i)
        dialog.slot_timerFadeTimeout();
    // Drops the requests of the two earlier showings; from here the list holds what the fade-out
    // sends.
    masks.clear();
    int finished = -1;
    QObject::connect(&dialog, &QDialog::finished, &ctx, [&](int code) { finished = code; });
    // The 7 is the result code, which must come back through QDialog::finished when the fade is
    // over.
    dialog.FadeOut(true, 7);
    EXPECT_EQ(masks, (std::vector<bool> { false }));
    int steps = 0;
    // The limit of 20 keeps the test from hanging if the fade does not end.
    while (dialog.isFading() && steps < 20) {
        dialog.slot_timerFadeTimeout();
        ++steps;
    }
    // One tick more than the five of the fade-in, so a change to the step or to the end condition
    // shows up here.
    EXPECT_EQ(steps, 6);
    EXPECT_EQ(finished, 7);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(masks, (std::vector<bool> { false })); // hiding after FadeOut sends nothing more
}

TEST(LoadingWidgetTest, SpinnerAndProgressModes)
{
    QWidget host;
    host.resize(600, 400);
    LoadingWidget loading(&host, true, false);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    LoadingProgressWidget* caption = loading.progressWidget();
    EXPECT_EQ(caption->objectName(), "loadingProgress");
    // Asked relative to the loading widget, so the answer tells whether the caption itself is
    // hidden, even while the loading widget is not shown.
    EXPECT_FALSE(caption->isVisibleTo(&loading));

    loading.startLoading();
    EXPECT_TRUE(loading.isSpinning());
    EXPECT_TRUE(loading.paintsSpinner());
    // One file: spinner only; five files: the caption with the bar at 3 of 5.
    emit VeSignaler::instance()->sig_mainwinow_loading_progress(0, 1);
    EXPECT_FALSE(caption->isVisibleTo(&loading));
    EXPECT_TRUE(loading.paintsSpinner());
    // The first number is a position counted from 0 and the bar shows it counted from 1: position
    // 2 of 5 sets the bar to 3. With a total of 1, as above, the caption stays away.
    emit VeSignaler::instance()->sig_mainwinow_loading_progress(2, 5);
    EXPECT_TRUE(caption->isVisibleTo(&loading));
    EXPECT_FALSE(loading.paintsSpinner());
    EXPECT_EQ(caption->bar()->value(), 3);
    EXPECT_EQ(caption->bar()->maximum(), 5);
    // Stop and start again: spinner again, the caption still shown and reading "Loading...".
    loading.stopLoading();
    EXPECT_FALSE(loading.isSpinning());
    // A new start brings back the spinner but does not hide the caption, so both are on at this
    // point.
    loading.startLoading();
    EXPECT_TRUE(loading.paintsSpinner());
    EXPECT_TRUE(caption->isVisibleTo(&loading));
    EXPECT_EQ(caption->label()->text(), "Loading...");
    loading.stopLoading();

    // Progress mode: the caption, no spinner; stopLoading is ignored.
    caption->setCaption("Before");
    loading.startProgress("", 100);
    EXPECT_EQ(caption->label()->text(), "Before"); // an empty caption keeps the text
    EXPECT_TRUE(caption->isVisibleTo(&loading));
    EXPECT_FALSE(loading.paintsSpinner());
    EXPECT_EQ(caption->bar()->maximum(), 5); // unchanged until the first position
    // Progress mode is ended by stopProgress() alone; a stray stopLoading() must leave it running.
    loading.stopLoading();
    EXPECT_TRUE(loading.isSpinning());
    // Unlike the file counter, this position is taken as it is: 30 puts the bar at 30. The maximum
    // of 100 given to startProgress() reaches the bar with this first position.
    emit VeSignaler::instance()->sig_mainwinow_progress_Pos(30);
    EXPECT_EQ(caption->bar()->value(), 30);
    EXPECT_EQ(caption->bar()->maximum(), 100);
    EXPECT_EQ(loading.currentStep(), 30);
    loading.stopProgress();
    EXPECT_FALSE(loading.isSpinning());
    EXPECT_FALSE(caption->isVisibleTo(&loading));
    EXPECT_EQ(loading.stepCount(), 0); // hidden: steps reset

    // Centring the caption on a point, and on resize.
    loading.setCenterPoint(QPoint(200, 100));
    // Whole-number division, as in QRect's own centre: (348 - 1) / 2 = 173 and (84 - 1) / 2 = 41,
    // so the corner lands at (27, 59).
    EXPECT_EQ(caption->geometry().topLeft(), QPoint(200 - (348 - 1) / 2, 100 - (84 - 1) / 2));
    loading.startLoading(); // shown, so that the resize reaches it at once
    loading.resize(500, 300);
    QApplication::processEvents();
    // Makes sure the resize did move the caption, so the next check cannot pass on the old
    // position.
    ASSERT_NE(caption->geometry().topLeft(), QPoint(200 - (348 - 1) / 2, 100 - (84 - 1) / 2));
    // A resize drops the chosen point and centres the caption in the widget: at 500x300 that is
    // (500 - 348) / 2 = 76 and (300 - 84) / 2 = 108.
    EXPECT_EQ(caption->geometry().topLeft(),
        QPoint((loading.width() - caption->width()) / 2, (loading.height() - caption->height()) / 2));
    EXPECT_EQ(caption->size(), QSize(348, 84));
}

TEST(ScreenHandlerTest, RefitsOnlyAWidgetParentOnWatchedScreens)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect start(100, 100, 300, 200);

    // Not a widget parent: connection lines only, never a geometry.
    QObject plain;
    auto* onObject = new ScreenHandler(&plain);
    EXPECT_EQ(onObject->primaryScreenName(), screen->name());
    // A name that matches no real screen makes the handler treat the actual primary screen as a
    // different one, so a single display is enough for the test.
    onObject->setPrimaryScreenName("elsewhere");
    onObject->adjustToScreen(QRect(0, 0, 10, 10), screen);

    QWidget window;
    window.setGeometry(start);
    auto* handler = new ScreenHandler(&window);
    // The primary screen: the geometry is set again as it is.
    handler->adjustToScreen(QRect(), screen);
    EXPECT_EQ(window.geometry(), start);

    // Screens present at construction are not watched.
    handler->setPrimaryScreenName("elsewhere");
    // The screen's signal is emitted by hand, so no real display change is needed.
    emit screen->geometryChanged(screen->geometry());
    EXPECT_EQ(window.geometry(), start);

    // Once connected, a change of a screen that is not the recorded primary
    // one makes the window fill that screen's available area.
    handler->onScreenAdded(screen);
    // The name is set again before each emission, so that the check does not hinge on what an
    // earlier call left there.
    handler->setPrimaryScreenName("elsewhere");
    emit screen->geometryChanged(screen->geometry());
    // The available area is used, which leaves out space reserved by panels or docks and may be
    // smaller than the screen.
    EXPECT_EQ(window.geometry(), screen->availableGeometry());

    // After the removal further changes call nothing.
    window.setGeometry(start);
    handler->onScreenRemoved(screen);
    handler->setPrimaryScreenName("elsewhere");
    // Both geometry signals are tried, since a connection left over on either one would resize the
    // window.
    emit screen->virtualGeometryChanged(screen->virtualGeometry());
    emit screen->geometryChanged(screen->geometry());
    EXPECT_EQ(window.geometry(), start);
}

} // namespace

#include "shellwidgets_test.moc"
