/*
 * Displays the pipeline's rendered frames in an OpenGL view and manages the widgets that float
 * over it. initializeGL builds the drawing engines and starts the pipeline, whose finished jobs
 * arrive through queued signals. onFrameFinished copies such a job into the view's own display
 * buffer and requests a repaint; paintGL then draws that buffer into the letter-boxed area
 * computed by resetViewPort. The stored viewport is shared by painting, the colour picker and the
 * GPS host. The destructor stops the pipeline before it releases GL resources on the view's
 * context.
 */
#include "app/preview/openglwidget/previewopenglwidget.h"

#include "app/preview/aitracking/rotatingbuttongroup.h"
#include "app/preview/openglwidget/Gps/gpswidget.h"
#include "app/preview/openglwidget/colorpickerpopwidget.h"
#include "app/preview/openglwidget/previewemptywidget.h"
#include "app/preview/openglwidget/previewopenglwidget_p.h"
#include "app/preview/openglwidget/toastinfobar.h"
#include "app/processor/frameworkcore.h"
#include "app/project/data/datamanager.h"
#include "app/project/data/historymanager.h"
#include "app/project/data/itemedit.h"
#include "app/project/data/programconfig.h"
#include "app/project/data/renderjob.h"
#include "app/veapplication.h"
#include "app/vepublicfunc.h"
#include "app/vesignaler.h"
#include "base/stuckwork.h"
#include "base/velog.h"
#include "external/qt_module/basewidget/rangewidget/rectanglewidget.h"
#include "ve_cv_core/opengl-objects/glreleasequeue.h"
#include "ve_cv_core/opengl/gridengine.h"
#include "ve_cv_core/opengl/hdrconversionengine.h"
#include "ve_cv_core/opengl/rawengine.h"

#include <QApplication>
#include <QDebug>
#include <QDesktopWidget>
#include <QDragEnterEvent>
#include <QElapsedTimer>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QOpenGLContext>
#include <QScreen>
#include <QSurfaceFormat>

#include <algorithm>
#include <cmath>

namespace {
constexpr const char* kModule = "PreviewOpenglWidget";
constexpr const char* kItemMime = "application/x-dnditemdata";
} // namespace

// ---------------------------------------------------------------- drop base

PreviewDropWidget::PreviewDropWidget(QWidget* parent)
    : QOpenGLWidget(parent)
{
    setAcceptDrops(true);
}

void PreviewDropWidget::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasFormat(kItemMime)) {
        event->acceptProposedAction();
    } else {
        // An ignored drag is offered to the parent widgets, so one of them can still take a drag
        // of another kind, such as files.
        event->ignore();
    }
}

void PreviewDropWidget::dropEvent(QDropEvent* event)
{
    const QMimeData* mime = event->mimeData();
    if (!mime->hasFormat(kItemMime)) {
        return;
    }
    // The media list's drag carries its item in the MIME object's user data.
    if (QObjectUserData* item = mime->userData(0)) {
        emit VeSignaler::instance()->sig_choosePreview(item);
    }
}

// ------------------------------------------------------------------ private

PreviewOpenglWidgetPrivate::PreviewOpenglWidgetPrivate(PreviewOpenglWidget* view)
    : q(view)
    , buttons(std::make_unique<RotatingButtonGroup>())
{
}

// Defined here, where RotatingButtonGroup is a complete type, as deleting it through the smart
// pointer requires.
PreviewOpenglWidgetPrivate::~PreviewOpenglWidgetPrivate() = default;

void PreviewOpenglWidgetPrivate::initEmptyWidget()
{
    if (emptyWidget) {
        return;
    }
    QWidget* main = VeApplication::instance() ? VeApplication::instance()->getMainWindow() : nullptr;
    // The parent is the main window when there is one, not the view. That is why moveEmptyWidget
    // converts through global coordinates and why the view's destructor deletes this widget
    // explicitly.
    emptyWidget = new PreviewEmptyWidget(main ? main : q->window());
}

void PreviewOpenglWidgetPrivate::initAITrackRubberWidget()
{
    if (rubber) {
        return;
    }
    rubber = new velmor::RubberWidget(q);
    rubber->hide();
}

void PreviewOpenglWidgetPrivate::initInfoBar()
{
    if (toast) {
        return;
    }
    toast = new ToastInfoBar(q);
    toast->setInterval(5000);
    toast->hide();
}

void PreviewOpenglWidgetPrivate::initConnect()
{
    // Slots run in connection order, so the flag is already set when trackingBySelectIndex,
    // connected next, handles the same signal. The zero timer clears it once control is back in
    // the event loop.
    QObject::connect(buttons.get(), &RotatingButtonGroup::selectBoxIndex, q, [this] {
        buttonPressPassing = true;
        QTimer::singleShot(0, q, [this] { buttonPressPassing = false; });
    });
    QObject::connect(buttons.get(), &RotatingButtonGroup::selectBoxIndex, q, &PreviewOpenglWidget::trackingBySelectIndex);
    // Queued, so the handler runs on the view's thread whichever thread emits the signal.
    QObject::connect(DataManager::instance(), &DataManager::detectionFinished, q,
        &PreviewOpenglWidget::detectionFinished, Qt::QueuedConnection);
    QObject::connect(DataManager::instance(), &DataManager::trackingSuccess, q, &PreviewOpenglWidget::trackingSuccess,
        Qt::QueuedConnection);
    QObject::connect(VeSignaler::instance(), &VeSignaler::sig_colorPicker, q, &PreviewOpenglWidget::slot_colorPicker);
}

QPoint PreviewOpenglWidgetPrivate::scaledCursorPos(const QPoint& local) const
{
    const double s = VePublicFunc::getScreenScale(q);
    // Logical to device pixels, the unit of the stored viewport: at a scale of 1.5, (101, 50)
    // becomes (152, 75).
    return QPoint(qRound(local.x() * s), qRound(local.y() * s));
}

bool PreviewOpenglWidgetPrivate::insideViewport(const QPoint& p) const
{
    // Both edges are inclusive: x = 100 with width 800 covers 100 to 899. The viewport's y counts
    // from the bottom and the cursor's from the top, but the picture is centred, so the two bars
    // match to within a pixel.
    return p.x() >= viewport.x && p.y() >= viewport.y && p.x() <= viewport.x + viewport.width - 1
        && p.y() <= viewport.y + viewport.height - 1;
}

// --------------------------------------------------------------------- view

PreviewOpenglWidget::PreviewOpenglWidget(QWidget* parent)
    : PreviewDropWidget(parent)
    , d(std::make_shared<PreviewOpenglWidgetPrivate>(this))
{
    setAttribute(Qt::WA_MouseTracking);
    setMouseTracking(true);
    // Queued signals copy their arguments through the meta-type system, which needs this type
    // registered by name before the first delivery.
    qRegisterMetaType<std::vector<cv::Rect>>("std::vector<cv::Rect>");
    QSurfaceFormat format;
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setProfile(QSurfaceFormat::CoreProfile);
    VePublicFunc::disableNvidiaVSync();
    setFocusPolicy(Qt::ClickFocus);
    // The format has to be set before the widget creates its context. Making it the default as
    // well gives later contexts the same settings unless they set their own.
    setFormat(format);
    QSurfaceFormat::setDefaultFormat(format);

    // onFrameFinished makes the view's context current and touches widgets, so it has to run on
    // this thread. The shared pointer in the queued call keeps the job alive until then.
    connect(DataManager::instance(), &DataManager::stitchFrameFinished, this, &PreviewOpenglWidget::onFrameFinished,
        Qt::QueuedConnection);
    connect(VeSignaler::instance(), &VeSignaler::mediaEmpty, this, &PreviewOpenglWidget::onMediaEmpty,
        Qt::QueuedConnection);
    d->initConnect();

    d->initAITrackRubberWidget();
    d->initInfoBar();
    // The timer is only configured here; slot_colorPicker starts it, and it then ticks ten times a
    // second.
    d->pickerTimer.setInterval(100);
    connect(&d->pickerTimer, &QTimer::timeout, this, &PreviewOpenglWidget::slot_timerCheckCtrlTimeout);
    d->pickerPop = new ColorPickerPopWidget(this);
    d->pickerPop->hide();
}

PreviewOpenglWidget::~PreviewOpenglWidget()
{
    if (d->core) {
        // The workers are told to go first, while the connections still exist. The core is then
        // cut off in both directions, so that nothing reaches it or the store through it while its
        // thread winds down.
        emit DataManager::instance()->destroyWorkers(true);
        QObject::disconnect(d->core, nullptr, nullptr, nullptr);
        QObject::disconnect(DataManager::instance(), nullptr, d->core, nullptr);
        d->core->quit();
        // Its thread is waited for a grace time; stuck for good, it is left
        // behind (never freed) for the program's end to end without it, its
        // workers with it: they answer and tell the store nothing more, so
        // the next editor's pipeline is the only one the store talks to.
        if (velmor::stuckwork::waitForThread(d->core, "the pipeline thread")) {
            delete d->core;
        } else {
            d->core->leaveBehind();
        }
        d->core = nullptr;
    }
    d->pickerTimer.stop();
    d->displayImage.release();
    d->pickingImage.release();
    // GL objects go on the view's own context.
    if (context()) {
        makeCurrent();
        d->displayFb.release(true);
        // The engines are dropped while the context is current, because their GL names can be
        // deleted only in a context that knows them.
        d->hdrEngine.reset();
        d->gridEngine.reset();
        d->displayEngine.reset();
        doneCurrent();
    }
    d->detections.clear();
    d->equiProjector.reset();
    d->planarProjector.reset();
    d->cylindricalProjector.reset();
    // Deleted by hand because its parent is normally the main window, which outlives the view.
    delete d->emptyWidget.data();
    d.reset();
}

void PreviewOpenglWidget::setBackgroundColor(const QColor& color)
{
    d->background = color;
}

void PreviewOpenglWidget::initializeGL()
{
    // Resolves the GL functions for the current context and must precede the other GL calls. Qt
    // calls initializeGL again if the widget gets a new context, so the engines are rebuilt here
    // while the pipeline is kept.
    initializeOpenGLFunctions();
    d->displayEngine = QSharedPointer<velmor::RawEngine>::create("display");
    if (!d->displayEngine->initGeometry(false, std::string(), std::string())) {
        qWarning() << "initializeGL" << "display engine could not be built";
    }
    d->gridEngine = QSharedPointer<velmor::GridEngine>::create("display");
    if (!d->gridEngine->initGeometry()) {
        qWarning() << "initializeGL" << "grid engine could not be built";
    }
    d->hdrEngine = QSharedPointer<velmor::HdrConversionEngine>::create("display");
    if (!d->hdrEngine->initGeometry(false)) {
        qWarning() << "initializeGL" << "HDR conversion engine could not be built";
    }
    QOpenGLContext* ctx = context();
    // Qt enters with the context current. It is released while the pipeline starts with it as
    // sharing partner, and made current again at the end because Qt goes on using it.
    doneCurrent();
    // The pipeline is started once: a second set of workers would answer every
    // request twice. Its render context shares the first context of the view.
    if (!d->core) {
        d->core = new FrameworkCore();
        // A QThread object belongs to the thread that created it. Moved to itself, it has its
        // queued slots run in its own event loop instead of the GUI thread. The move is made
        // before the start, from the thread that still owns it.
        d->core->moveToThread(d->core);
        d->core->start(QThread::InheritPriority);
        d->core->init(ctx);
    }
    makeCurrent();
}

void PreviewOpenglWidget::resizeGL(int w, int h)
{
    qDebug("resizeGL() %d %d w=%d h=%d", width(), height(), w, h);
    if (QApplication::desktop()->screenNumber(this) >= 0) {
        if (QScreen* s = screen()) {
            // Read again on resize, because the view may now be on a screen with another pixel
            // ratio.
            d->ratio = s->devicePixelRatio();
        }
    }
    moveEmptyWidget();
    // The overlays are not moved here, since the viewport still has its old value; resetViewPort
    // does it once the new one is stored.
    d->geometryDirty = true;
}

void PreviewOpenglWidget::resetViewPort()
{
    // A view of 960 x 540 at ratio 2 is 1920 x 1080 device pixels; an item of ratio 1 then gets a
    // 1080 px square at x = 420.
    const int W = int(width() * d->ratio);
    const int H = int(height() * d->ratio);
    preview::Viewport v;
    // Without an item there is no current configuration to take a ratio from, so the whole view is
    // used.
    if (DataManager::instance()->getRenderConfigCount() == 0) {
        v.x = 0;
        v.y = 0;
        v.width = W;
        v.height = H;
    } else {
        v = preview::letterBox(W, H, preview::displayAspectRatio(DataManager::instance()->getCurRenderConfig()));
    }
    d->viewport = v;
    // The GL call needs this view's context. When another one or none is current, only the stored
    // viewport is updated, and paintGL applies it later.
    if (context() && QOpenGLContext::currentContext() == context()) {
        glViewport(v.x, v.y, v.width, v.height);
    }
    if (d->geometryDirty) {
        if (d->buttons->buttonVisible()) {
            d->updateRotatingButtonPos();
        }
        if (d->rubber && !d->rubber->isHidden()) {
            d->updateRubberRectangle();
        }
        d->geometryDirty = false;
    }
}

void PreviewOpenglWidget::paintGL()
{
    resetViewPort();
    glClearColor(float(d->background.redF()), float(d->background.greenF()), float(d->background.blueF()), 1.0f);
    // The bars beside the picture show the background, not an older picture.
    glClear(GL_COLOR_BUFFER_BIT);
    // With no frame copied yet, or after onMediaEmpty dropped the buffer, the cleared background
    // is all there is to show.
    if (d->displayFb.texture().name() == 0 || VeSignaler::instance()->isMediaEmpty()) {
        return;
    }
    glActiveTexture(GL_TEXTURE0);
    // The engine's draw call is given no texture, so the frame has to be bound to unit 0
    // beforehand.
    glBindTexture(GL_TEXTURE_2D, d->displayFb.texture().name());
    // QOpenGLWidget renders into a framebuffer of its own, so binding 0 would miss the widget's
    // surface.
    glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
    glViewport(d->viewport.x, d->viewport.y, d->viewport.width, d->viewport.height);
    if (d->displayEngine && !d->displayEngine->draw(cv::Matx44f::eye(), true, 1.0f, 1.0f)) {
        qWarning() << "paintGL" << "the frame could not be drawn";
    }
    if (DataManager::instance()->getProgramConfig().showGrid && d->gridEngine) {
        velmor::GridConfig grid;
        grid.mode = 0;
        grid.grid_h_width = 72;
        grid.grid_v_width = 72;
        grid.centered = true;
        grid.grid_h_num = 5;
        grid.grid_v_num = 5;
        grid.line_width = 1;
        grid.line_color = cv::Vec3f(73.0f / 255.0f, 73.0f / 255.0f, 73.0f / 255.0f);
        grid.line_color_mid = cv::Vec3f(69.0f / 255.0f, 164.0f / 255.0f, 161.0f / 255.0f);
        // The grid gets the picture's size, not the view's, so its lines divide the picture and
        // leave the bars out.
        grid.dst_width = d->viewport.width;
        grid.dst_height = d->viewport.height;
        grid.dpi = int(d->ratio);
        if (!d->gridEngine->draw(grid)) {
            qWarning() << "paintGL" << "the grid could not be drawn";
        }
    }
    glBindTexture(GL_TEXTURE_2D, 0);
}

void PreviewOpenglWidget::onFrameFinished(QSharedPointer<RenderJob> job)
{
    // Export and end jobs, jobs without a frame buffer and screenshot jobs are not meant for the
    // view and leave the shown picture alone.
    if (!job || job->jobType == RenderJob::JOB_EXPORT || job->jobType == RenderJob::JOB_END
        || job->frameBuffer.name() == 0 || !job->screenshotPath.isEmpty()) {
        return;
    }
    // Opening an item ends colour picking, so a pick meant for the previous item cannot land in
    // the new one.
    if (job->itemOpened && d->pickerOn) {
        d->pickerOn = false;
        d->pickerTimer.stop();
        setCursor(Qt::ArrowCursor);
    }
    if (!context() || !d->hdrEngine) {
        return;
    }
    QElapsedTimer copyTime;
    copyTime.start();
    makeCurrent();
    velmor::GlOwner::drainCurrent(); // names of this context let go of on other threads
    const int w = job->frameBuffer.width();
    const int h = job->frameBuffer.height();
    // The display buffer is made again only when the frame size changes.
    if (d->displayFb.name() == 0 || d->displayFb.width() != w || d->displayFb.height() != h) {
        // An 8-bit, three-channel buffer, read back as BGR, which is the layout the picker's
        // magnifier expects.
        if (!d->displayFb.init(GL_TEXTURE_2D, w, h, GL_RGB, GL_BGR, GL_UNSIGNED_BYTE, GL_CLAMP_TO_EDGE, GL_LINEAR,
                velmor::Texture::IOType::Default, false, 8)) {
            qWarning() << "stitchFrameFinished" << "display frame buffer" << w << "x" << h << "could not be made";
            doneCurrent();
            return;
        }
    }
    // Contexts share textures but not framebuffer objects, so the job's texture is drawn into a
    // buffer owned by this context. Painting then no longer depends on the job, which may be gone
    // by the next repaint.
    if (!d->hdrEngine->drawGeometry(job->frameBuffer.texture(), d->displayFb,
            velmor::HdrConversionEngine::HDR_CONVERSION_NONE, 125.0f)) {
        qWarning() << "stitchFrameFinished" << "the frame could not be copied";
    } else {
        ++d->shownFrames;
    }
    // Reading pixels back makes the CPU wait for the GPU, so it is done only while colours are
    // being fetched. displayImage feeds the magnifier; pickingImage, taken from the job, supplies
    // the colour that is stored.
    if (DataManager::instance()->getProgramConfig().colorFetch) {
        d->displayImage = d->displayFb.getData(0, 0, 0, 0, false);
        d->pickingImage = job->colorFetchImage.empty() ? job->image : job->colorFetchImage;
    }
    doneCurrent();
    // Accumulated over all frames that get this far, in seconds of CPU time spent in this method,
    // including any read-back.
    d->copySeconds += double(copyTime.nsecsElapsed()) * 1e-9;
    // The picture can change under a resting mouse, so an open magnifier is refreshed with the new
    // frame.
    if (d->pickerPop && !d->pickerPop->isHidden()) {
        updatePickerPop();
    }
    update();
}

double PreviewOpenglWidget::displayCopySeconds() const
{
    return d->copySeconds;
}

cv::Mat PreviewOpenglWidget::displayedFrame()
{
    // Empty before the first frame and after the media has been cleared. Otherwise the pixels are
    // read afresh, independent of the copy kept for the picker.
    if (!context() || d->displayFb.name() == 0) {
        return cv::Mat();
    }
    makeCurrent();
    cv::Mat m = d->displayFb.getData(0, 0, 0, 0, false);
    doneCurrent();
    return m;
}

int PreviewOpenglWidget::shownFrameCount() const
{
    return d->shownFrames;
}

void PreviewOpenglWidget::stitchFrameFinished(QSharedPointer<RenderJob> job)
{
    // The GPS dashboard host lies exactly over the displayed picture and is
    // shown for a video in the reframed view whose dashboard is switched on.
    if (!job || job->jobType == RenderJob::JOB_EXPORT || job->jobType == RenderJob::JOB_END) {
        return;
    }
    gps::GpsWidget* host = d->gpsHost();
    const qreal ratio = d->ratio > 0 ? d->ratio : 1.0;
    const preview::Viewport v = d->viewport;
    const int H = int(height() * ratio);
    // GL counts y from the bottom in device pixels, widgets from the top in logical ones. With H =
    // 1080, y = 140, height 800 and ratio 2, the top edge is (1080 - 140 - 800) / 2 = 70.
    const QRect picture(int(v.x / ratio), int((H - v.y - v.height) / ratio), int(v.width / ratio),
        int(v.height / ratio));
    // A picture of 48 logical pixels or less on either side keeps the host hidden and its geometry
    // untouched.
    const bool roomy = picture.width() > 48 && picture.height() > 48;
    if (roomy && host->geometry() != picture) {
        host->setGeometry(picture);
        host->applyResize();
    }
    host->onStitchFrameFinished(job);
    const RenderConfig& c = job->renderConfig;
    host->setVisible(roomy && c.source_info.isVideo() && !c.isEquiMode() && c.gps_switch.is_enable);
}

gps::GpsWidget* PreviewOpenglWidgetPrivate::gpsHost()
{
    // The widget tree itself is the record: a host created here is a direct child and is found by
    // the next call, so there is never a second one from this method.
    auto* host = q->findChild<gps::GpsWidget*>(QString(), Qt::FindDirectChildrenOnly);
    if (!host) {
        host = new gps::GpsWidget(q);
        host->hide();
    }
    return host;
}

void PreviewOpenglWidget::mediaEmpty(bool empty)
{
    // Looked up directly rather than through gpsHost, which would create a host just to hide it.
    // Showing it again is left to stitchFrameFinished.
    auto* host = findChild<gps::GpsWidget*>(QString(), Qt::FindDirectChildrenOnly);
    if (empty && host) {
        host->hide();
    }
}

void PreviewOpenglWidget::mainWindowResized()
{
    if (auto* host = findChild<gps::GpsWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        host->mainWindowResized();
    }
}

void PreviewOpenglWidget::onMediaEmpty(bool empty)
{
    // The empty widget is created at the first show; until then there is nothing to switch, and
    // showEvent reads the current state itself.
    if (!d->emptyWidget) {
        return;
    }
    // isHidden reports the widget's own state, so a hidden or minimised main window does not make
    // it look switched off.
    const bool shown = !d->emptyWidget->isHidden();
    if (empty == shown) {
        return;
    }
    // The old picture is dropped on both changes, so it cannot reappear when media is loaded again
    // before the first new frame.
    if (d->displayFb.name() != 0) {
        qInfo() << "media empty:" << (empty ? "true" : "false") << "clear opengl frame buffer";
        if (context()) {
            makeCurrent();
            d->displayFb.texture().release(true);
            d->displayFb.release(true);
            doneCurrent();
        }
        // A fresh object has the name 0, which stops paintGL from drawing and makes
        // onFrameFinished build a new buffer.
        d->displayFb = velmor::FrameBuffer();
        update();
    }
    d->emptyWidget->setVisible(empty);
    if (empty) {
        d->emptyWidget->raise();
    }
}

void PreviewOpenglWidget::showEvent(QShowEvent* event)
{
    PreviewDropWidget::showEvent(event);
    if (!d->firstShow) {
        return;
    }
    // Done once, at the first show rather than in the constructor, so that the main window has had
    // time to exist and serve as the parent.
    d->firstShow = false;
    d->initEmptyWidget();
    d->emptyWidget->setVisible(VeSignaler::instance()->isMediaEmpty());
    d->emptyWidget->raise();
    moveEmptyWidget();
}

void PreviewOpenglWidget::moveEmptyWidget()
{
    if (!d->emptyWidget) {
        return;
    }
    // The centring offset is in the view's coordinates: a 438 x 196 widget in a 1000 x 600 view
    // sits at (281, 202). It goes through global coordinates because the parent is usually another
    // widget.
    const QPoint offset((width() - d->emptyWidget->width()) / 2, (height() - d->emptyWidget->height()) / 2);
    QWidget* host = d->emptyWidget->parentWidget();
    const QPoint global = mapToGlobal(offset);
    d->emptyWidget->move(host ? host->mapFromGlobal(global) : global);
    d->emptyWidget->raise();
}

void PreviewOpenglWidget::showInformation(const QString& text)
{
    showNotice(text, false);
}

void PreviewOpenglWidget::showConfirmation(const QString& text)
{
    showNotice(text, true);
}

void PreviewOpenglWidget::showNotice(const QString& text, bool confirmation)
{
    if (!d->toast) {
        return;
    }
    if (!d->toast->isVisibleTo(this)) {
        d->toast->setVisible(true);
    }
    // The toast is a window of its own: kept inside the picture, 24 px from
    // its sides as from its bottom, a longer text wraps.
    constexpr int kToastMargin = 24;
    constexpr int kToastMinWidth = 160;
    // Set before the text, so that wrapping uses the current view: 1000 px allows 952, while 180
    // px would leave 132 and is raised to 160.
    d->toast->setMaximumWidth(std::max(kToastMinWidth, width() - 2 * kToastMargin));
    d->toast->showInfo(text, confirmation ? ToastInfoBar::Tone::Confirmation : ToastInfoBar::Tone::Warning);
    // Moved last, because showInfo may change the toast's size. floor rounds a negative offset
    // outwards, so a toast 5 px too wide starts at -3.
    d->toast->move(mapToGlobal(QPoint(int(std::floor((width() - d->toast->width()) / 2.0)),
        height() - d->toast->height() - 24)));
}

void PreviewOpenglWidget::clearGLColor()
{
}

// ------------------------------------------------------------ colour picker

void PreviewOpenglWidget::slot_colorPicker(bool on)
{
    d->pickerOn = on;
    // The timer drives the cursor and the magnifier from here on; this slot opens neither itself.
    if (on) {
        d->pickerTimer.start();
    } else {
        d->pickerTimer.stop();
        setCursor(Qt::ArrowCursor);
    }
}

void PreviewOpenglWidget::showColorPickerCursor(bool show)
{
    if (show == d->pickerCursorShown) {
        return;
    }
    if (!d->pickerCursor) {
        // Loaded at first use and kept. The two numbers are the hot spot, the point within the
        // image that marks the picked position.
        d->pickerCursor = std::make_unique<QCursor>(
            QPixmap(":/images/images/common/Orvane/cur_colorpicker.png"), 10, 23);
    }
    setCursor(show ? *d->pickerCursor : QCursor(Qt::ArrowCursor));
    d->pickerCursorShown = show;
}

void PreviewOpenglWidget::slot_timerCheckCtrlTimeout()
{
    // Polling notices a Ctrl press or release even when the mouse rests, which mouse events alone
    // would not report.
    const QPoint scaled = d->scaledCursorPos(mapFromGlobal(QCursor::pos()));
    // Asks the system for the keys held now, not those of the last event handled, which may have
    // gone to another window.
    const bool ctrl = QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier;
    if (d->insideViewport(scaled) && !ctrl) {
        // A cursor inside the picture's rectangle can still be over another window lying on top;
        // the attribute tells whether the view itself has the mouse.
        showColorPickerCursor(testAttribute(Qt::WA_UnderMouse));
        // This opens the magnifier; once open, it is refreshed by onFrameFinished as frames
        // arrive.
        if (d->pickerCursorShown && d->pickerPop->isHidden()) {
            updatePickerPop();
        }
    } else {
        showColorPickerCursor(false);
        if (!d->pickerPop->isHidden()) {
            d->pickerPop->hide();
        }
    }
}

void PreviewOpenglWidget::updatePickerPop()
{
    const QPoint local = mapFromGlobal(QCursor::pos());
    const QPoint s = d->scaledCursorPos(local);
    const cv::Mat& image = d->displayImage;
    // With no image read back yet, the column and row counts are 0, so the pixel is (0, 0) and
    // pickerPatch returns a black patch.
    const QPoint px = preview::pickerPixel(s.x(), s.y(), width(), height(), VePublicFunc::getScreenScale(this),
        d->viewport, image.cols, image.rows);
    // The patch function takes the row first, hence y before x.
    d->pickerPop->setMat(preview::pickerPatch(image, px.y(), px.x()));
    // The offset keeps the window from opening under the pointer, where it would take the mouse
    // from the view and cause leaveEvent to hide it.
    d->pickerPop->move(QCursor::pos() + QPoint(4, 8));
    if (d->pickerPop->isHidden()) {
        d->pickerPop->show();
    }
}

void PreviewOpenglWidget::pickColorAt(const QPoint& pos)
{
    // Nothing has been read back yet (no frame shown since picking began).
    if (d->pickingImage.empty() || d->pickingImage.elemSize() < 3) {
        qWarning() << "pickColorAt" << "no picture to pick from yet";
        return;
    }
    const QPoint s = d->scaledCursorPos(pos);
    const cv::Mat& image = d->pickingImage;
    // The mapping uses this image's own size, which may differ from the displayed frame's; the
    // same view point still hits the matching spot.
    const QPoint px = preview::pickerPixel(s.x(), s.y(), width(), height(), VePublicFunc::getScreenScale(this),
        d->viewport, image.cols, image.rows);
    // A click on the bars can map outside the image and is dropped before the pixel is read.
    if (px.x() < 0 || px.y() < 0 || px.x() >= image.cols || px.y() >= image.rows) {
        return;
    }
    const uchar* p = image.ptr(px.y(), px.x());
    logV(kModule, __FUNCTION__, __LINE__, "%d %d %d %d %d", px.x(), px.y(), p[0], p[1], p[2]);
    // Near-grey pixels carry no usable hue and are not stored: (100, 102, 98) is rejected, (100,
    // 103, 100) is accepted.
    if (std::abs(p[0] - p[1]) <= 2 && std::abs(p[0] - p[2]) <= 2) {
        return;
    }
    RenderConfig config = DataManager::instance()->getCurRenderConfig();
    // Copied before the colour is appended, so that the history entry holds the state to return to
    // alongside the new one.
    const _DefringeInfo old = config.defringe_info;
    config.defringe_info.picked_colors.emplace_back(p[0], p[1], p[2]);
    HistoryManager::instance()->push(
        HISTORY_DEFRINGE_INFO, QVariant::fromValue(config.defringe_info), QVariant::fromValue(old), 0);
    itemedit::storeFields(config, true, false, &RenderConfig::defringe_info);
}

void PreviewOpenglWidget::leaveEvent(QEvent* event)
{
    PreviewDropWidget::leaveEvent(event);
    // The timer may be up to 100 ms away, so the magnifier is closed as soon as the mouse leaves.
    if (d->pickerPop && !d->pickerPop->isHidden()) {
        d->pickerPop->hide();
    }
}

void PreviewOpenglWidget::keyPressEvent(QKeyEvent* event)
{
    // Keys on the view are consumed; the configuration is only read.
    (void)DataManager::instance()->getCurRenderConfig();
    event->accept();
}

// ------------------------------------------------------------------ access

preview::Viewport PreviewOpenglWidget::viewport() const
{
    // In device pixels with y counted from the bottom, as passed to glViewport; divide by the
    // device ratio before placing widgets with it.
    return d->viewport;
}
int PreviewOpenglWidget::trackingState() const
{
    return d->trackingState;
}
cv::Rect PreviewOpenglWidget::chosenTarget() const
{
    return d->chosenTarget;
}
const std::vector<cv::Rect>& PreviewOpenglWidget::detections() const
{
    // A reference to the view's own list, valid only while the view lives, and its contents can
    // change with later results.
    return d->detections;
}
FrameworkCore* PreviewOpenglWidget::frameworkCore() const
{
    // Null until initializeGL has run. The view owns the core and ends it in its destructor, so
    // callers must not delete it.
    return d->core;
}
PreviewEmptyWidget* PreviewOpenglWidget::emptyWidget() const
{
    // Null until the view has been shown for the first time.
    return d->emptyWidget;
}
ToastInfoBar* PreviewOpenglWidget::toastInfoBar() const
{
    return d->toast;
}
ColorPickerPopWidget* PreviewOpenglWidget::colorPickerPop() const
{
    return d->pickerPop;
}
velmor::RubberWidget* PreviewOpenglWidget::rubberWidget() const
{
    return d->rubber;
}
RotatingButtonGroup* PreviewOpenglWidget::rotatingButtons() const
{
    // Ownership stays with the view; the pointer dies with it.
    return d->buttons.get();
}
bool PreviewOpenglWidget::colorPickerOn() const
{
    return d->pickerOn;
}
RenderConfig::MainViewParams PreviewOpenglWidget::viewAtPress() const
{
    return d->viewAtPress;
}
