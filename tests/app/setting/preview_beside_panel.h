// The real preview beside the settings panel in one window, for tests that
// open a camera clip through the whole pipeline and drive a settings page.
#pragma once

#include "app/preview/openglwidget/previewopenglwidget.h"
#include "app/setting/page/settingwidget2.h"
#include "cameraclip/cameraclip.h"

#include <QHBoxLayout>
#include <QTest>
#include <QWidget>

#include <functional>

namespace paneltest {

struct PreviewBesidePanel {
    explicit PreviewBesidePanel(const QSize& viewSize)
    {
        auto* layout = new QHBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        view = new PreviewOpenglWidget(&window);
        view->setFixedSize(viewSize);
        panel = new settingPage2::SettingWidget2(&window);
        layout->addWidget(view);
        layout->addWidget(panel);
    }
    // Shows the window; false when it is not exposed or the view has not
    // started the pipeline.
    bool show()
    {
        window.show();
        return QTest::qWaitForWindowExposed(&window) && view->frameworkCore();
    }
    // Runs the request and waits until the view shows a further frame.
    bool nextFrame(const std::function<void()>& request)
    {
        const int before = view->shownFrameCount();
        request();
        return vetest::waitForEvents([&] { return view->shownFrameCount() > before; });
    }

    QWidget window;
    PreviewOpenglWidget* view = nullptr;
    settingPage2::SettingWidget2* panel = nullptr;
};

} // namespace paneltest
