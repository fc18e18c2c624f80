#pragma once
// The dashboard's text and picture cells: the capture date, the clip timer,
// the captioned value rows (altitude, position, distance, slope) and the
// edition's logo. Pictures are kept as QImage so an export cell set can paint
// them from the render thread.
#include "gpscellbase.h"

#include <QImage>
#include <QString>
#include <QVector>
#include <utility>

#include "external/qt_module/basewidget/velanguagemanager.h"

namespace gps {

class GpsDateWidget : public GpsCellBase {
    Q_OBJECT
public:
    explicit GpsDateWidget(QWidget* parent = nullptr);
    void setDate(const QString& text) { m_dateText = text; }
    QString date() const { return m_dateText; }
    void getFont(QFont& font, float s) const;
    void paint(QPainter& painter, const QSize& size, float scale, bool ownRect, bool outputGeometry) override;

private:
    QString m_dateText;
};

class GpsTimerWidget : public GpsCellBase {
    Q_OBJECT
public:
    static constexpr const char* kIcon = ":/images/images/preview/preview_gps/countdown.svg";
    explicit GpsTimerWidget(QWidget* parent = nullptr);
    void setTime(double seconds) { m_time = seconds; }
    double time() const { return m_time; }
    void getFont(QFont& font, float s) const;
    QString getTimeString() const;
    static QString timeString(double seconds);
    void paint(QPainter& painter, const QSize& size, float scale, bool ownRect, bool outputGeometry) override;

private:
    double m_time = 0.0;
    QImage m_icon;
    float m_iconScale = 0.0f;
    qreal m_pixelRatio = 1.0;
};

class GpsValueWidget : public GpsCellBase, public velmor::LanguageListen {
    Q_OBJECT
public:
    explicit GpsValueWidget(QWidget* parent = nullptr);
    ~GpsValueWidget() override;
    void initialize(const QString& captionKey, int rowCount, int contentWidth, bool autoWidth);
    void setValue(int row, const QString& value, const QString& unit, bool flag = false);
    void onLanguageChange() override;
    // Off: the cell no longer follows language changes itself; its owner
    // hands it the caption with setCaption (the export cells, painted on the
    // render thread, get their texts this way under the host's lock).
    void setLanguageListening(bool on);
    void setCaption(const QString& text, const QString& family);
    QString captionKey() const { return m_captionKey; }
    QString captionFamily() const { return m_captionFamily; }
    // The value and unit fonts of a row at content scale s: the normal sizes,
    // made smaller when value, gap and unit would not fit `available` pixels.
    void rowFonts(int row, float s, int available, QFont& valueFont, QFont& unitFont) const;
    void getCaptionFont(QFont& font, float s) const;
    void getValueFont(QFont& font, float s) const;
    void getUnitFont(QFont& font, float s) const;
    void applyAutoWidth();
    void applyAutoWidth(QRect& rect, const QSize& frameSize, float scale) const;
    void paint(QPainter& painter, const QSize& size, float scale, bool ownRect, bool outputGeometry) override;

    QString captionText() const { return m_captionText; }
    const QVector<std::pair<QString, QString>>& rows() const { return m_rows; }
    bool isAutoWidth() const { return m_autoWidth; }
    static constexpr int kCaptionHeight = 23;
    static constexpr int kCaptionGap = 8;
    static constexpr int kRowHeight = 36;

private:
    // max(caption width, widest row) + 1 at scale 1.
    int textWidth() const;
    QString m_captionFamily;
    bool m_listening = true;
    bool m_autoWidth = false;
    QString m_captionKey;
    QString m_captionText;
    QVector<std::pair<QString, QString>> m_rows;
};

class GpsLogoWidget : public GpsCellBase {
    Q_OBJECT
public:
    explicit GpsLogoWidget(QWidget* parent = nullptr);
    static QString logoFile();
    const QImage& logo() const { return m_logo; }
    void paint(QPainter& painter, const QSize& size, float scale, bool ownRect, bool outputGeometry) override;

private:
    bool m_oem = false;
    QString m_logoFile;
    QImage m_logo;
    float m_logoScale = 1.0f;
    qreal m_pixelRatio = 1.0;
};

} // namespace gps
