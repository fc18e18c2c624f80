// A combo box that ignores the mouse wheel and whose drop-down list is never
// narrower than the box.
#pragma once

#include <QComboBox>

namespace velmor {

class ComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit ComboBox(QWidget* parent = nullptr);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
};

} // namespace velmor
