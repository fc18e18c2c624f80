// A QLabel with the kit's style state (qssState) that keeps mouse presses
// from reaching its parent.
#pragma once

#include <QLabel>

namespace velmor {

class Label : public QLabel {
    Q_OBJECT
    Q_PROPERTY(int qssState READ qssState WRITE setQssState NOTIFY qssStateChanged)
public:
    explicit Label(QWidget* parent = nullptr);

    int qssState() const { return m_qssState; }
    // A different value re-polishes and repaints at once, so that style
    // rules on [qssState="n"] apply; the signal is not emitted.
    void setQssState(int state);

signals:
    void qssStateChanged(int state);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    int m_qssState = -1;
};

// Re-polishes a widget after a dynamic property its style sheet selects on
// has changed.
void repolish(QWidget* widget);

} // namespace velmor
