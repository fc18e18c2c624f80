// Helpers of the page tests: items of a family, whether a row of an
// attribute list is shown, and an answerer of modal boxes.
//
// The answerer answers the modal message boxes a page opens while a test drives it: each
// box's text is recorded and its OK (or, when queued, Cancel) button
// clicked. Other modal windows (progress and tips dialogs) are recorded by
// class name and left alone unless closeOthers is set.
#pragma once

#include "app/setting/attrib/attriblist.h"
#include "external/qt_module/basewidget/messagebox/vemessagebox.h"
#include "tests/app/setting/panel_fixture.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QQueue>
#include <QStringList>
#include <QTest>
#include <QTimer>

namespace paneltest {

// An item of the camera-media kind, camera and lens layout; a photo when
// image is set, else a video.
inline ItemSpec itemOf(SourceInfo::OrvaneMedia kind, velmor::OrvaneType camera, int layout, bool image = false)
{
    ItemSpec s;
    s.kind = kind;
    s.camera = camera;
    s.layout = layout;
    if (image) {
        s.type = SourceInfo::MEDIA_TYPE_IMAGE;
        s.file = QStringLiteral("/media/IMG_0001.jpg");
    }
    return s;
}

// Whether the list shows the row.
inline bool rowShown(myWidget::AttribList* list, QWidget* row)
{
    return !list->isRowHidden(list->row(list->itemFromWidget(static_cast<myWidget::AttribItemBase*>(row))));
}

class ModalAnswerer {
public:
    explicit ModalAnswerer(bool closeOthers = false)
        : m_closeOthers(closeOthers)
    {
        m_timer.setInterval(15);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { poll(); });
        m_timer.start();
    }

    // The next question gets Cancel instead of OK.
    void cancelNext() { m_answers.enqueue(false); }
    const QStringList& texts() const { return m_texts; }
    const QStringList& others() const { return m_others; }
    // Whether a box came while a window of that class was visible.
    const QStringList& visibleAtBox() const { return m_visibleAtBox; }
    void watchVisible(QWidget* widget) { m_watched = widget; }

private:
    void poll()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) {
            return;
        }
        if (auto* box = qobject_cast<velmor::VeMessageBox*>(modal)) {
            if (box == m_lastBox) {
                return; // already answered, closing
            }
            m_lastBox = box;
            m_texts << box->textLabel()->text();
            m_visibleAtBox << QString::fromLatin1(m_watched && m_watched->isVisible() ? "visible" : "hidden");
            const bool ok = m_answers.isEmpty() ? true : m_answers.dequeue();
            QTest::mouseClick(ok ? box->okButton() : box->cancelButton(), Qt::LeftButton);
            return;
        }
        const QString name = QString::fromLatin1(modal->metaObject()->className());
        if (m_others.isEmpty() || m_others.last() != name) {
            m_others << name;
        }
        if (m_closeOthers) {
            modal->close();
        }
    }

    bool m_closeOthers = false;
    QTimer m_timer;
    QQueue<bool> m_answers;
    QStringList m_texts;
    QStringList m_others;
    QStringList m_visibleAtBox;
    QPointer<QWidget> m_watched;
    QPointer<velmor::VeMessageBox> m_lastBox;
};

} // namespace paneltest
