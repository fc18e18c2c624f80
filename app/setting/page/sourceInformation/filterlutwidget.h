#pragma once
// The colour section of the legacy 360 page: the output colour space of the
// footage (HDR, SDR or the log profile) and, below it, the LUT to apply. The
// LUT part hides while the log profile is chosen.

#include <QStringList>
#include <QWidget>

class TitleComboboxBaseWidget;

class FilterLutWidget : public QWidget {
    Q_OBJECT
public:
    enum FilterColorSpace { FILTER_HDR = 0, FILTER_SDR = 1, FILTER_VM_LOG = 2 };

    explicit FilterLutWidget(QWidget* parent = nullptr);
    ~FilterLutWidget() override;

    void initColorSpace();
    void initFilterLut();
    void setColorSpaceString(FilterColorSpace space);
    void showLut(bool show);
    void setCurLutFileName(const QString& name);
    void setLutFileNames(const QStringList& names);
    void setVmLog(bool offered);
    bool isVmLogOffered() const { return m_vmLog; }

    // The choice text of a colour space; empty outside 0..2.
    static QString colorSpaceText(int space);

    TitleComboboxBaseWidget* colorSpaceRow() const { return m_colorSpace; }
    TitleComboboxBaseWidget* lutRow() const { return m_lut; }
    QWidget* separator() const { return m_line; }

signals:
    void colorSpaceSelected(FilterLutWidget::FilterColorSpace space);
    void lutFileNameSelected(const QString& name, const QStringList& names);

private:
    void onColorSpaceText(const QString& text, int functionType);
    void onLutText(const QString& text, int functionType);
    QStringList colorSpaceChoices() const;
    void setLutPartVisible(bool visible);

    TitleComboboxBaseWidget* m_colorSpace = nullptr;
    QWidget* m_line = nullptr;
    TitleComboboxBaseWidget* m_lut = nullptr;
    bool m_vmLog = false;
};
