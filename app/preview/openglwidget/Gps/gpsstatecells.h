#pragma once
// Two further dashboard cells: the state cell, one translucent box with a row
// per enabled value (position, distance, altitude, slope), and the developer's
// information table that lists the eight fields of the current fix.
#include "gpscellbase.h"

#include "external/qt_module/basewidget/velanguagemanager.h"
#include "media_io/metadata/gpsinfo.h"

#include <QList>
#include <QString>
#include <utility>

class QFormLayout;
class QLabel;

namespace gps {

class GpsStateWidget : public GpsCellBase, public velmor::LanguageListen {
    Q_OBJECT
public:
    explicit GpsStateWidget(QWidget* parent = nullptr);
    ~GpsStateWidget() override;

    // Stores fix and switches, rebuilds the rows and sizes the cell; no repaint.
    void setGpsInfo(const velmor::GpsInfo& fix, const RenderConfig::GpsSwitch& switches);
    void onLanguageChange() override;
    void paint(QPainter& painter, const QSize& size, float scale, bool ownRect, bool outputGeometry) override;

    // (caption, value) pairs, top to bottom.
    const QList<std::pair<QString, QString>>& rows() const { return m_stateRows; }
    int valueWidth() const { return m_valueWidth; }
    int captionWidth() const { return m_captionWidth; }

    static constexpr int kRowHeight = 20;
    static constexpr int kRowSpacing = 5;
    static constexpr int kColumnGap = 10;
    static constexpr int kMarginH = 20;
    static constexpr int kMarginV = 10;

private:
    velmor::GpsInfo m_stateFix;
    RenderConfig::GpsSwitch m_stateSwitches;
    QList<std::pair<QString, QString>> m_stateRows;
    int m_valueWidth = 0;
    int m_captionWidth = 0;
};

class GpsInfoWidget : public GpsCellBase {
    Q_OBJECT
public:
    explicit GpsInfoWidget(QWidget* parent = nullptr);
    // Writes the fix's eight fields into the value labels.
    void setGpsInfo(const velmor::GpsInfo& fix);
    // The value label of a row (0 time ... 7 heading).
    QLabel* valueLabel(int row) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFormLayout* m_formLayout = nullptr;
    QLabel* m_values[8] = {};
};

} // namespace gps
