#pragma once
// The output-size chooser of the export pages: preset sizes from the output
// size tables followed by "Custom" (proportion-locked free width and height),
// or a single "Original Resolution" entry. With ProRes the presets show
// widths rounded to multiples of 48.

#include "app/outputsetting/outputdatatool.h"
#include "external/qt_module/basewidget/velanguagemanager.h"

#include <QSize>
#include <QWidget>
#include <memory>

class QLabel;
namespace velmor {
class ComboBox;
class EvenNumberLineEdit;
} // namespace velmor

class ResolutionSettingCell;

class ResolutionSettingCellPrivate {
public:
    explicit ResolutionSettingCellPrivate(ResolutionSettingCell* owner);

    void init();
    // Fills the list; answers whether the size to preselect was found.
    bool initResolution(const QList<QString>& list);
    int getResolutionIndex(const QList<QString>& list, int width, int height) const;
    void setDefaultResolution(int width, int height);
    // The rule run on every change of the current entry.
    void onCurrentTextChanged();

    ResolutionSettingCell* q;
    velmor::ComboBox* comboBox = nullptr;
    QWidget* customWidget = nullptr;
    velmor::EvenNumberLineEdit* widthEdit = nullptr;
    QLabel* lockLabel = nullptr;
    velmor::EvenNumberLineEdit* heightEdit = nullptr;
    bool m_isProRes = false;
    float m_ratio = 2.0f;
    QString m_lastPreset;
    int m_defaultWidth = -1;
    int m_defaultHeight = -1;
};

class ResolutionSettingCell : public QWidget, public velmor::LanguageListen {
    Q_OBJECT
public:
    explicit ResolutionSettingCell(QWidget* parent = nullptr);
    ~ResolutionSettingCell() override;

    // Equirectangular list of the class, or the source size alone for -1.
    void initEqui(EM_RESOLUTION_TYPE type, const QSize& sourceSize, bool checkFormat, bool unused);
    // Reframe list of an aspect ratio; a ratio of no list (or 2:1 unless
    // allowed) keeps the current list.
    void initReframe(EM_RESOLUTION_TYPE type, float ratio, bool keepTypeList, bool checkFormat,
        bool allowTwoToOne, bool offer7680x4320);
    // The single "Original Resolution" entry.
    void initOrigin();
    // The size preselected when the next list is built.
    void setDefaultResolution(int width, int height);
    void setProRes(bool proRes, bool reselect);

    // ProRes size: the width to the nearest multiple of 48, the height scaled
    // with it (empty text unless the text is "WxH").
    static QString getProResSize(const QString& size);
    static void getProResSize(QList<QString>& list);
    static QSize getProResSize(const QSize& size);

    bool useOrigin() const;
    // The chosen size; 0 in the origin state.
    int getWidth() const;
    int getHeight() const;

    void onLanguageChange() override;

signals:
    void resolutionChange();

public slots:
    void onWidthEditChange();
    void onHeightEditChange();

private:
    friend class ResolutionSettingCellPrivate;
    std::shared_ptr<ResolutionSettingCellPrivate> d;
};
