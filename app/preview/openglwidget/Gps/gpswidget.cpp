/*
 * Keeps two sets of cells on the same GPS data. The on-screen set is fed by onStitchFrameFinished
 * as preview frames of the current item arrive, and a moved cell comes back through
 * slot_posChanged, which turns pixels into fractions of the host, records an undo step and stores
 * the config. The export set is painted by onPaintGpsImage under m_exportLock, from the config it
 * is handed plus copies of the preview size, stacking order and captions left by the GUI side.
 * Both sets take their texts from GpsCellSet::setGpsInfo, so a fix is formatted the same way on
 * screen and in an export.
 */
#include "gpswidget.h"

#include "app/project/data/datamanager.h"
#include "app/project/data/historymanager.h"
#include "app/project/data/itemedit.h"
#include "app/project/data/sourceinfo.h"
#include "base/callgate.h"
#include "base/winsysteminfo.h"
#include "external/qt_module/basewidget/veqssmanager.h"
#include "gpscapturedate.h"
#include "gpsdialcells.h"
#include "gpsroutewidget.h"
#include "gpsstatecells.h"
#include "gpstextcells.h"
#include "ve_cv_core/orvane/orvane_metadata.h"

#include <QCoreApplication>
#include <QPainter>
#include <QStyleOption>
#include <algorithm>
#include <cmath>

namespace gps {

namespace {

// The cells that show GPS values; hidden (and not exported) for items without a track.
bool isGpsFed(int item)
{
    return item == GPS_ITEM_SPEEDOMETER || item == GPS_ITEM_ROUTE || item == GPS_ITEM_LAT_LON
        || item == GPS_ITEM_DISTANCE || item == GPS_ITEM_ELEVATION || item == GPS_ITEM_SLOPE;
}

// Null stands for "no usable track"; a non-null result holds at least one fix. The pointer leads
// into the source's metadata, so it must not outlive that.
const std::vector<velmor::GpsInfo>* trackOf(const SourceInfo& source)
{
    if (!source.metadata || !source.metadata->videoInfo.hasDashboard || source.metadata->videoInfo.gpsInfos.empty()) {
        return nullptr;
    }
    return &source.metadata->videoInfo.gpsInfos;
}

// The yaw of whichever view mode is active. Callers subtract it from a fix's heading, which makes
// the heading relative to where the picture looks.
double viewYaw(const RenderConfig& config)
{
    return config.isEquiMode() ? config.mainview_params_equi.yaw : config.mainview_params_reframe.yaw;
}

// A value truncated toward zero; absurd magnitudes are held at a billion
// instead of overflowing the integer.
long long whole(double v)
{
    // The clamp does not filter NaN, so the argument must be finite; setGpsInfo zeroes such values
    // first. -3.7 gives -3.
    return static_cast<long long>(std::trunc(std::clamp(v, -1e9, 1e9)));
}

// Order of the places in applyGpsCellInfos and setGpsCellOutputs.
const int kPlaceOrder[] = { GPS_ITEM_DATE, GPS_ITEM_LOGO, GPS_ITEM_TIMER, GPS_ITEM_SPEEDOMETER, GPS_ITEM_ROUTE,
    GPS_ITEM_ELEVATION, GPS_ITEM_LAT_LON, GPS_ITEM_DISTANCE, GPS_ITEM_SLOPE };

// Degrees, minutes and whole seconds of an absolute coordinate.
QString dms(double value)
{
    double a = std::abs(value);
    if (!std::isfinite(a)) {
        a = 0;
    }
    // Rounding the whole angle to seconds before splitting it lets a carry reach minutes and
    // degrees: 59.99999 becomes 216000 seconds and 60°00'00", not 59°59'60". 22.5125 becomes 81045
    // seconds, so 22°30'45".
    long long total = std::llround(a * 3600.0);
    const long long d = total / 3600;
    total %= 3600;
    return QString::fromUtf8("%1°%2'%3\"")
        .arg(d)
        .arg(total / 60, 2, 10, QChar('0'))
        .arg(total % 60, 2, 10, QChar('0'));
}

} // namespace

// Gives loops one way to reach the differently typed cells. onPaintGpsImage dereferences the
// result unchecked from 0 to GPS_ITEM_SLOPE, so an index added to that range needs a case here and
// in cellInfo.
GpsCellBase* GpsCellSet::byItem(int item) const
{
    switch (item) {
    case GPS_ITEM_LOGO:
        return logo;
    case GPS_ITEM_DATE:
        return date;
    case GPS_ITEM_TIMER:
        return timer;
    case GPS_ITEM_SPEEDOMETER:
        return speedometer;
    case GPS_ITEM_ROUTE:
        return route;
    case GPS_ITEM_LAT_LON:
        return latLon;
    case GPS_ITEM_DISTANCE:
        return distance;
    case GPS_ITEM_ELEVATION:
        return altitude;
    case GPS_ITEM_SLOPE:
        return slope;
    default:
        return nullptr;
    }
}

// With a parent, creation order is also the initial stacking order, later cells on top. With a
// null parent nobody owns the cells and the caller has to delete them.
void GpsCellSet::create(QWidget* parent, const QSize& host)
{
    const int H = host.height();
    const auto place = [&](GpsCellBase* cell, const char* name, int x, int y, Qt::Alignment h, Qt::Alignment v) {
        cell->setObjectName(QString::fromLatin1(name));
        cell->setParentSize(host, true);
        cell->setPos(x, y, h, v);
        cell->setPosDef(x, y, h, v);
    };
    date = new GpsDateWidget(parent);
    place(date, "GpsDateWidget", 0, 0, Qt::AlignLeft, Qt::AlignTop);
    logo = new GpsLogoWidget(parent);
    place(logo, "GpsLogoWidget", 0, 0, Qt::AlignLeft, Qt::AlignBottom);
    timer = new GpsTimerWidget(parent);
    place(timer, "GpsTimerWidget", 0, 0, Qt::AlignRight, Qt::AlignTop);
    speedometer = new GpsSpeedometerWidget(parent);
    place(speedometer, "GpsSpeedometerWidget", 0, 0, Qt::AlignRight, Qt::AlignBottom);
    route = new GpsRouteWidget(parent);
    // Bottom-aligned cells get the negated offset of their top-aligned counterparts. For a host
    // 759 high, (48 - 759) / 4 is -177 here and the altitude cell below starts from +177; the
    // thirds used for latLon and slope give 237 and -237. Half the cell's own height is then taken
    // off the distance.
    place(route, "GpsRouteWidget", 0, (48 - H) / 4 + route->height() / 2, Qt::AlignLeft, Qt::AlignBottom);
    altitude = new GpsValueWidget(parent);
    altitude->initialize("Setting_Dashborad_Altitude", 1, 151, false);
    place(altitude, "GpsAltWidget", 0, (H - 48) / 4 - altitude->height() / 2, Qt::AlignLeft, Qt::AlignTop);
    latLon = new GpsValueWidget(parent);
    latLon->initialize("Setting_Dashborad_Latitude_Longitude", 2, 193, false);
    place(latLon, "GpsLatLonWidget", 0, (H - 48) / 3 - latLon->height() / 2, Qt::AlignRight, Qt::AlignTop);
    distance = new GpsValueWidget(parent);
    distance->initialize("Setting_Dashborad_Distance", 1, 160, false);
    place(distance, "GpsDistanceWidget", 0, 0, Qt::AlignLeft, Qt::AlignVCenter);
    slope = new GpsValueWidget(parent);
    slope->initialize("Setting_Dashborad_Slope", 1, 90, false);
    place(slope, "GpsSlopeWidget", 0, (48 - H) / 3 + slope->height() / 2, Qt::AlignRight, Qt::AlignBottom);
}

// Needs a set already filled by create. The date and logo cells are left alone, since neither
// depends on the fix.
void GpsCellSet::setGpsInfo(const velmor::GpsInfo& given, double timerSeconds, bool flag)
{
    // A damaged track can carry NaN or infinite values: they show as 0, never
    // as "nan" or as the number a cast of them to an integer makes.
    velmor::GpsInfo fix = given;
    for (double* v : { &fix.time, &fix.latitude, &fix.longitude, &fix.altitude, &fix.speed, &fix.distance, &fix.slope,
             &fix.heading }) {
        if (!std::isfinite(*v)) {
            *v = 0.0;
        }
    }
    speedometer->setSpeed(fix.speed);
    timer->setTime(timerSeconds);
    route->setFrameTime(fix.time, fix.heading);
    altitude->setValue(0, QString::number(whole(fix.altitude)), "M", flag);
    QString value, hemisphere;
    // value and hemisphere are reused for both rows; getLat and getLon overwrite the two of them
    // completely.
    GpsWidget::getLat(fix.latitude, value, hemisphere);
    latLon->setValue(0, value, hemisphere, flag);
    GpsWidget::getLon(fix.longitude, value, hemisphere);
    latLon->setValue(1, value, hemisphere, flag);
    // Divided by 1000 and shown with one decimal: 12345 reads 12.3 KM.
    distance->setValue(0, QString::number(fix.distance / 1000.0, 'f', 1), "KM", flag);
    slope->setValue(0, QString::fromUtf8("%1°").arg(whole(fix.slope)), "", flag);
}

GpsWidget::GpsWidget(QWidget* parent)
    : QWidget(parent)
{
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("GpsWidgetClass"));
    }
    resize(600, 400);
    setWindowTitle(QCoreApplication::translate("GpsWidgetClass", "GpsWidget"));
    setAttribute(Qt::WA_TranslucentBackground, true);
    setAttribute(Qt::WA_MouseTracking, true);
    setStyleSheet(velmor::VeQssManager::instance()->getQssByFileName(QStringLiteral("GpsWidget.qss")));
    // This size has to be in place before create runs, because the default offsets of both sets
    // are computed from size().
    resize(kStartWidth, kStartHeight);

    m_cells.create(this, size());
    for (int item : { GPS_ITEM_DATE, GPS_ITEM_LOGO, GPS_ITEM_TIMER, GPS_ITEM_SPEEDOMETER, GPS_ITEM_ROUTE,
             GPS_ITEM_ELEVATION, GPS_ITEM_LAT_LON, GPS_ITEM_DISTANCE, GPS_ITEM_SLOPE }) {
        GpsCellBase* cell = m_cells.byItem(item);
        m_cellList.append(cell);
        connect(cell, &GpsCellBase::s_posChanged, this, &GpsWidget::slot_posChanged);
    }
    // Parentless, so these cells are not among children() and do not appear in the host; the
    // destructor deletes them by hand.
    m_exportCells = std::make_unique<GpsCellSet>();
    m_exportCells->create(nullptr, size());
    // The export cells are painted on the render thread: a language change
    // must not write their captions there, they get a snapshot per paint.
    for (GpsValueWidget* cell : { m_exportCells->latLon, m_exportCells->distance, m_exportCells->altitude,
             m_exportCells->slope }) {
        cell->setLanguageListening(false);
    }
    // Written without the lock because the paint signal is connected further down. Size, stacking
    // order and the first captions must all exist by then, as a request may come from the render
    // thread right after connecting.
    m_exportPreview = size();
    recordStacking();
    velmor::VeLanguageManager::instance()->registLanguageListen(this);
    // Called directly to publish a first snapshot of captions without waiting for a language
    // change.
    onLanguageChange();

    connect(DataManager::instance(), &DataManager::curJobTypeChange, this, &GpsWidget::onCurJobTypeChange);
    // Export frames are painted on the render thread, which may ask while
    // this host is being destroyed: the request passes the gate the
    // destructor closes first.
    m_paintGate = std::make_shared<CallGate>();
    CallGate::connectDirect(m_paintGate, VeSignaler::instance(), &VeSignaler::sig_paintGpsImage, this,
        &GpsWidget::onPaintGpsImage);
    connect(VeSignaler::instance(), &VeSignaler::sig_setGpsCellPos, this, &GpsWidget::slot_setGpsCellPos);
}

GpsWidget::~GpsWidget()
{
    // No paint runs from here on (one in progress is waited for): the export cells go below.
    m_paintGate->close();
    velmor::VeLanguageManager::instance()->unregistLanguageListen(this);
    std::lock_guard<std::mutex> lock(m_exportLock);
    if (m_exportCells) {
        // GpsCellSet has plain pointers and no destructor, so the unique_ptr would free the struct
        // but not its cells. The on-screen cells are children of this widget and are deleted by
        // Qt.
        for (int item = 0; item <= GPS_ITEM_SLOPE; ++item) {
            delete m_exportCells->byItem(item);
        }
    }
}

// Reuses the const lookup to keep a single item table. Casting the const away is legal because s
// itself came in as non-const.
RenderConfig::GpsCellInfo* GpsWidget::cellInfo(RenderConfig::GpsSwitch& s, int item)
{
    return const_cast<RenderConfig::GpsCellInfo*>(cellInfo(static_cast<const RenderConfig::GpsSwitch&>(s), item));
}

// The pointer leads into s and lives no longer than it does. An unknown index gives null.
const RenderConfig::GpsCellInfo* GpsWidget::cellInfo(const RenderConfig::GpsSwitch& s, int item)
{
    switch (item) {
    case GPS_ITEM_LOGO:
        return &s.logoIcon;
    case GPS_ITEM_DATE:
        return &s.date;
    case GPS_ITEM_TIMER:
        return &s.timer;
    case GPS_ITEM_SPEEDOMETER:
        return &s.speedometer;
    case GPS_ITEM_ROUTE:
        return &s.gpsRoute;
    case GPS_ITEM_LAT_LON:
        return &s.latAndLon;
    case GPS_ITEM_DISTANCE:
        return &s.distance;
    case GPS_ITEM_ELEVATION:
        return &s.elevation;
    case GPS_ITEM_SLOPE:
        return &s.slope;
    default:
        return nullptr;
    }
}

// Compares addresses with the on-screen set, so an export cell, another child or a null pointer
// gives -1.
int GpsWidget::itemOf(const QObject* cell) const
{
    for (int item = 0; item <= GPS_ITEM_SLOPE; ++item) {
        if (m_cells.byItem(item) == cell) {
            return item;
        }
    }
    return -1;
}

void GpsWidget::recordStacking()
{
    QVector<int> order;
    // Qt keeps children() in stacking order, and raising a widget moves it to the end, so the list
    // runs from bottom to top. It is built before locking, which keeps the lock down to the
    // assignment.
    for (QObject* child : children()) {
        const int item = itemOf(child);
        if (item >= 0) {
            order.append(item);
        }
    }
    std::lock_guard<std::mutex> lock(m_exportLock);
    m_exportOrder = order;
}

void GpsWidget::onLanguageChange()
{
    auto texts = std::make_shared<GpsExportTexts>();
    auto* languages = velmor::VeLanguageManager::instance();
    texts->captionFamily = languages->getFontFamily();
    for (int item : { GPS_ITEM_LAT_LON, GPS_ITEM_DISTANCE, GPS_ITEM_ELEVATION, GPS_ITEM_SLOPE }) {
        // The cast holds because these four items are the GpsValueWidget cells; another item in
        // this list would make it invalid.
        const auto* cell = static_cast<const GpsValueWidget*>(m_cells.byItem(item));
        texts->captions.insert(item, languages->getValue(cell->captionKey()));
    }
    // The object is filled completely before it is published and is const afterwards, so a paint
    // that loaded the former snapshot can go on using it.
    std::atomic_store(&m_exportTexts, std::shared_ptr<const GpsExportTexts>(std::move(texts)));
}

void GpsWidget::onCurJobTypeChange(RenderJob::JobType type)
{
    m_playing = type == RenderJob::JOB_PLAY;
    handleMouseTrans();
}

void GpsWidget::prepareTracking()
{
    m_aiTracking = true;
    handleMouseTrans();
}

void GpsWidget::trackingEnded()
{
    m_aiTracking = false;
    handleMouseTrans();
}

void GpsWidget::handleMouseTrans()
{
    // The attribute covers the child cells too, so they cannot be dragged during playback or
    // tracking. The two flags are kept apart so that tracking which ends during playback does not
    // switch the mouse back on.
    setAttribute(Qt::WA_TransparentForMouseEvents, m_aiTracking || m_playing);
}

// Looks at the four value cells alone and does not consult the is_enable master switch.
bool GpsWidget::isStatusEnable(const RenderConfig::GpsSwitch& s)
{
    return s.latAndLon.enable || s.distance.enable || s.elevation.enable || s.slope.enable;
}

// Works for on-screen cells; itemOf does not find an export cell, which therefore counts as
// disabled.
bool GpsWidget::isGpsCellEnable(const GpsCellBase* cell, const RenderConfig::GpsSwitch& s) const
{
    if (!cell || !s.is_enable) {
        return false;
    }
    const int item = itemOf(cell);
    const RenderConfig::GpsCellInfo* info = item >= 0 ? cellInfo(s, item) : nullptr;
    return info && info->enable;
}

// Stores a place as fractions of the host less 48 pixels, so it survives a resize. In a 1298 x 759
// host the base is 1250 x 711: x 125 becomes 0.1 and a width of 250 becomes 0.2. A host of 48
// pixels or less in either direction leaves info untouched, which avoids dividing by zero. The
// enable flag is not changed.
void GpsWidget::setGpsCellInfo(RenderConfig::GpsCellInfo& info, int x, int y, int width,
    QFlags<Qt::AlignmentFlag> hAlign, QFlags<Qt::AlignmentFlag> vAlign) const
{
    const float cw = float(this->width() - 48), ch = float(height() - 48);
    if (cw <= 0 || ch <= 0) {
        return;
    }
    info.x = float(x) / cw;
    info.y = float(y) / ch;
    info.w = float(width) / cw;
    info.alignHorz = int(hAlign);
    info.alignVert = int(vAlign);
}

QSize GpsWidget::calcPrevewSize(const QSize& preview, float a)
{
    const int pw = preview.width(), ph = preview.height();
    // Written as !(a > 0) so that NaN is refused as well. The empty size returned is what
    // onPaintGpsImage tests for.
    if (pw <= 0 || ph <= 0 || !(a > 0) || !std::isfinite(a)) {
        return QSize();
    }
    // Fits the largest picture of ratio a into the preview. In 1000 x 500, a ratio of 1.5 is
    // limited by height and gives 750 x 500; 2.5 is limited by width and gives 1000 x 400.
    if (float(pw) / float(ph) > a) {
        return QSize(int(float(ph) * a), ph);
    }
    return QSize(pw, int(float(pw) / a));
}

QSize GpsWidget::calcPrevewSize(float aspectRatio) const
{
    return calcPrevewSize(parentWidget() ? parentWidget()->size() : size(), aspectRatio);
}

void GpsWidget::getLat(double latitude, QString& value, QString& hemisphere)
{
    // dms drops the sign, so the letter carries it: -33.5 gives 33°30'00" and S. Zero counts as
    // north, and as east in getLon.
    hemisphere = latitude >= 0 ? "N" : "S";
    value = dms(latitude);
}

void GpsWidget::getLon(double longitude, QString& value, QString& hemisphere)
{
    hemisphere = longitude >= 0 ? "E" : "W";
    value = dms(longitude);
}

QString GpsWidget::getDate(const SourceInfo& source)
{
    return captureDate(source);
}

void GpsWidget::setGpsInfo(const velmor::GpsInfo& fix, const RenderConfig::GpsSwitch&, double timerSeconds, bool flag)
{
    if (m_infoWidget) {
        m_infoWidget->setGpsInfo(fix);
    }
    m_cells.setGpsInfo(fix, timerSeconds, flag);
    // Kept as received: the zeroing of non-finite values happens on a copy inside
    // GpsCellSet::setGpsInfo.
    m_lastFix = fix;
}

void GpsWidget::setGpsCellOutputs(const RenderConfig::GpsSwitch& s)
{
    for (int item : kPlaceOrder) {
        m_cells.byItem(item)->setPosOutput(*cellInfo(s, item));
    }
}

void GpsWidget::applyGpsCellInfos(RenderConfig& config)
{
    bool anyUnset = false;
    for (int item : kPlaceOrder) {
        RenderConfig::GpsCellInfo* info = cellInfo(config.gps_switch, item);
        // A width of zero or less marks a place that was not stored yet. It is tested before
        // applyCellInfo receives the same object, and one store after the loop covers all nine
        // cells.
        anyUnset = anyUnset || info->w <= 0;
        m_cells.byItem(item)->applyCellInfo(*info);
    }
    if (anyUnset) {
        itemedit::storeFields(config, false, true, &RenderConfig::gps_switch);
    }
}

void GpsWidget::applyResize()
{
    // Parent sizes come first because the stored places are fractions that are applied against
    // them.
    for (GpsCellBase* cell : m_cellList) {
        cell->setParentSize(size(), true);
    }
    {
        // The lock ends with this block, so the render thread is not held up while the cells are
        // placed.
        std::lock_guard<std::mutex> lock(m_exportLock);
        m_exportPreview = size();
    }
    RenderConfig config = DataManager::instance()->getCurRenderConfig();
    applyGpsCellInfos(config);
}

void GpsWidget::onStitchFrameFinished(QSharedPointer<RenderJob> job)
{
    if (!job || job->jobType == RenderJob::JOB_EXPORT || job->jobType == RenderJob::JOB_END) {
        return;
    }
    RenderConfig& config = job->renderConfig;
    // A frame of an item that is no longer the current one may still arrive; showing it would put
    // its values on the wrong item.
    if (DataManager::instance()->getCurSourceInfoIndex() != config.source_info.source_index) {
        return;
    }
    const SourceInfo& source = config.source_info;
    const auto& s = config.gps_switch;
    // The work needed once per item: places, date and route track. It uses a copy, which leaves
    // the job's own config unchanged by applyGpsCellInfos.
    if (job->itemOpened) {
        RenderConfig copy = config;
        applyGpsCellInfos(copy);
        m_cells.date->setDate(getDate(source));
        const std::vector<velmor::GpsInfo>* track = trackOf(source);
        m_cells.route->setGpsInfos(track ? *track : std::vector<velmor::GpsInfo>(), source.uuid);
    }
    m_cells.logo->setVisible(s.logoIcon.enable);
    m_cells.date->setVisible(s.date.enable);
    m_cells.timer->setVisible(s.timer.enable);
    const std::vector<velmor::GpsInfo>* track = trackOf(source);
    const double rate = source.timestamp_fps;
    if (track) {
        // Frame index to seconds: frame 300 at a rate of 30 looks up the fix at 10 s. A rate of
        // zero or less falls back to the start of the track.
        const double t = rate > 0 ? config.cur_frm_idx / rate : 0.0;
        velmor::GpsInfo fix = velmor::GPSInfoHandle::getGpsInfoBySec(*track, t);
        if (m_infoWidget) {
            m_infoWidget->setVisible(velmor::WinSystemInfo::isDebugMode());
        }
        for (int item = 0; item <= GPS_ITEM_SLOPE; ++item) {
            if (isGpsFed(item)) {
                m_cells.byItem(item)->setVisible(cellInfo(s, item)->enable);
            }
        }
        fix.heading -= viewYaw(config);
        // Counts from the start frame: frame 450 with start 150 at a rate of 30 shows 10 s. The
        // max holds the timer at 0 for frames before the start.
        const double timer = rate > 0
            ? (std::max(config.cur_frm_idx, config.start_frm_idx) - config.start_frm_idx) / rate
            : t;
        setGpsInfo(fix, s, timer, false);
    } else {
        if (m_infoWidget) {
            m_infoWidget->hide();
        }
        for (int item = 0; item <= GPS_ITEM_SLOPE; ++item) {
            if (isGpsFed(item)) {
                m_cells.byItem(item)->hide();
            }
        }
        m_cells.timer->setTime(source.video_fps > 0 ? config.cur_frm_idx / source.video_fps : 0.0);
    }
}

void GpsWidget::slot_posChanged(
    int x, int y, int width, QFlags<Qt::AlignmentFlag> hAlign, QFlags<Qt::AlignmentFlag> vAlign)
{
    // sender() is null outside a signal call, so calling this slot directly ends at the check
    // below.
    const int item = itemOf(sender());
    if (item < 0) {
        return;
    }
    recordStacking();
    RenderConfig config = DataManager::instance()->getCurRenderConfig();
    RenderConfig::GpsCellInfo* info = cellInfo(config.gps_switch, item);
    // A copy, because setGpsCellInfo overwrites the entry through info; without it the undo step
    // would hold the new place twice.
    const RenderConfig::GpsCellInfo old = *info;
    setGpsCellInfo(*info, x, y, width, hAlign, vAlign);
    HistoryManager::instance()->push(
        HISTORY_GPS_CELL_MOVED, QVariant::fromValue(*info), QVariant::fromValue(old), item);
    itemedit::storeFields(config, false, true, &RenderConfig::gps_switch);
}

// Places a cell from a ready-made info and pushes nothing to the history, unlike slot_posChanged.
void GpsWidget::slot_setGpsCellPos(eGpsItem item, RenderConfig::GpsCellInfo& info)
{
    RenderConfig config = DataManager::instance()->getCurRenderConfig();
    if (RenderConfig::GpsCellInfo* target = cellInfo(config.gps_switch, item)) {
        *target = info;
        m_cells.byItem(item)->applyCellInfo(info);
    }
    itemedit::storeFields(config, false, true, &RenderConfig::gps_switch);
}

void GpsWidget::onPaintGpsImage(QImage& image, const RenderConfig& config, double seconds)
{
    // Held for the whole paint, so applyResize and recordStacking on the GUI thread wait until the
    // frame is done.
    std::lock_guard<std::mutex> lock(m_exportLock);
    GpsCellSet& set = *m_exportCells;
    // The language's texts as one snapshot, taken once for this frame.
    std::shared_ptr<const GpsExportTexts> texts = std::atomic_load(&m_exportTexts);
    // Comparing pointers is enough to notice a new language. m_exportTextsApplied keeps the
    // applied snapshot alive, so a later one cannot reuse its address and pass for it.
    if (texts && texts != m_exportTextsApplied) {
        for (auto it = texts->captions.cbegin(); it != texts->captions.cend(); ++it) {
            static_cast<GpsValueWidget*>(set.byItem(it.key()))->setCaption(it.value(), texts->captionFamily);
        }
        m_exportTextsApplied = texts;
    }
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    painter.setBrush(Qt::transparent);
    const QPainter::CompositionMode mode = painter.compositionMode();
    // Clear mode turns the pixels transparent whatever the brush. It runs before the early return,
    // so a disabled dashboard yields an empty image rather than old content.
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.eraseRect(image.rect());
    painter.setCompositionMode(mode);
    const auto& s = config.gps_switch;
    const QSize preview = calcPrevewSize(m_exportPreview, config.aspect_ratio);
    if (!s.is_enable || preview.isEmpty() || image.isNull()) {
        return;
    }
    for (int item = 0; item <= GPS_ITEM_SLOPE; ++item) {
        set.byItem(item)->setParentSize(preview, false);
    }
    const SourceInfo& source = config.source_info;
    const std::vector<velmor::GpsInfo>* track = trackOf(source);
    // captureDate runs once per uuid; later frames of the same item take the cached text.
    auto date = m_exportDates.find(source.uuid);
    if (date == m_exportDates.end()) {
        date = m_exportDates.insert(source.uuid, captureDate(source));
    }
    set.date->setDate(*date);
    // A negative time skips the update and the cells keep their earlier values. Without a track
    // the call is still made, because the timer needs seconds.
    if (seconds >= 0) {
        velmor::GpsInfo fix;
        if (track) {
            fix = velmor::GPSInfoHandle::getGpsInfoBySec(*track, seconds);
            fix.heading -= viewYaw(config);
        }
        set.setGpsInfo(fix, seconds, false);
    }
    for (int item : kPlaceOrder) {
        set.byItem(item)->setPosOutput(*cellInfo(s, item));
    }
    // Cells are laid out at preview size and enlarged while painting: an image 3840 wide over a
    // preview 1280 wide gives 3.
    const float scale = float(image.width()) / float(preview.width());
    set.route->setGpsInfos(track ? *track : std::vector<velmor::GpsInfo>(), source.uuid);
    set.route->setPath2Scale(scale);
    // Bottom first, so overlapping cells cover one another as they do on screen.
    for (int item : m_exportOrder) {
        if (!cellInfo(s, item)->enable || (isGpsFed(item) && !track)) {
            continue;
        }
        set.byItem(item)->paint(painter, image.size(), scale, false, true);
    }
}

void GpsWidget::paintEvent(QPaintEvent*)
{
    // A plain QWidget subclass does not draw its style sheet background by itself; this hands the
    // drawing to the style.
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

} // namespace gps
