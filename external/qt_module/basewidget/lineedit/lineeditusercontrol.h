// A line edit that reports Return as enterDown() and selects all its text
// when it gets the focus.
#pragma once

#include <QLineEdit>

namespace velmor {

class LineEditUserControl : public QLineEdit {
    Q_OBJECT
public:
    explicit LineEditUserControl(QWidget* parent = nullptr);

signals:
    void enterDown();

public slots:
    void lostfocus();

protected:
    void focusInEvent(QFocusEvent* event) override;
};

} // namespace velmor
