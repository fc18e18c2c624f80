#pragma once
// The colour picker's floating window: a magnified 5 x 5 neighbourhood of the
// frame under the cursor and the RGB values of its centre pixel. It shows what
// it is given; the preview view samples, moves and shows it.

#include <QWidget>

#include <opencv2/core/mat.hpp>

class QLabel;

class ColorPickerColorWidget : public QWidget {
    Q_OBJECT
public:
    explicit ColorPickerColorWidget(QWidget* parent = nullptr);
    // Kept as a shared view of the caller's pixels (8-bit BGR).
    void setMat(const cv::Mat& patch);
    const cv::Mat& mat() const { return m_mat; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    cv::Mat m_mat;
};

class ColorPickerPopWidget : public QWidget {
    Q_OBJECT
public:
    explicit ColorPickerPopWidget(QWidget* parent = nullptr);
    // Needs a patch of at least one row and column.
    void setMat(const cv::Mat& patch);
    QLabel* rgbLabel() const { return m_rgb; }
    ColorPickerColorWidget* colorWidget() const { return m_color; }

private:
    ColorPickerColorWidget* m_color = nullptr;
    QLabel* m_rgb = nullptr;
};
