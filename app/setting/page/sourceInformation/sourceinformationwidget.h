#pragma once
// The source summary of the legacy settings pages: resolution and frame rate
// with the encoding format or file type beside them, the colour range, the
// exposure (photos) and the file's location. The pages pass final texts; a
// line whose text is the "Unknown" marker is hidden.

#include "external/qt_module/basewidget/velanguagemanager.h"

#include <QWidget>
#include <memory>

class QLabel;
class LocationWidget;
class SourceInformationWidgetPrivate;

class SourceInformationWidget : public QWidget, public velmor::LanguageListen {
    Q_OBJECT
public:
    explicit SourceInformationWidget(QWidget* parent = nullptr);
    ~SourceInformationWidget() override;

    void setPhotoOrVideo(bool isPhoto, bool noFormat);
    void setResolutionFps(int width, int height, float fps, bool showFps);
    // "25", "29.97", "23.976": whole rates without decimals, others with at
    // most three.
    static QString floatFpsToString(float fps);
    void setEncodeFormatAndFileType(const QString& encodeFormat, const QString& fileType);
    void setColorRange(const QString& text);
    void setExposureParameter(const QString& text);
    void setPath(const QString& path);
    // The height the page gives the widget.
    int calculateHeight();
    void onLanguageChange() override;

    QLabel* resolutionLabel() const;
    QLabel* fileTypeLabel() const;
    QLabel* colorRangeLabel() const;
    QLabel* exposureLabel() const;
    LocationWidget* locationWidget() const;

private:
    friend class SourceInformationWidgetPrivate;
    struct Form;
    Form* ui = nullptr;
    std::shared_ptr<SourceInformationWidgetPrivate> d;
};
