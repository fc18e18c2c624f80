// Fixtures of the widget-kit tests: language files written byte for byte,
// user settings redirected into a temporary folder, screenshots into the
// build folder, and the common style sheet of an edition.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProxyStyle>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>
#include <ostream>

namespace vetest {

// Writes the bytes as they are (no line-end translation).
inline bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    return file.write(bytes) == bytes.size();
}

// A folder of .lan files for the language manager; path() ends with "/".
class LanguageFolder {
public:
    QString path() const { return dir.path() + QLatin1Char('/'); }
    bool write(const QString& fileName, const QByteArray& bytes) { return writeBytes(path() + fileName, bytes); }
    QTemporaryDir dir;
};

// Native user settings go to a temporary folder for the life of the object.
class SettingsSandbox {
public:
    SettingsSandbox()
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
    }
    QTemporaryDir dir;
};

// Saves the widget's picture as <build>/screenshots/<name>.png and returns
// the path (empty on failure).
inline QString saveScreenshot(QWidget* widget, const QString& name)
{
    const QString folder = QStringLiteral(VE_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    return widget->grab().save(path) ? path : QString();
}

// The widget painted on its own onto a transparent image (no window
// background), to see exactly what its paint event draws.
inline QImage renderAlone(QWidget* widget)
{
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Pairs of visible controls (buttons, labels, line edits) under `root`
// whose rectangles, in root's coordinates, overlap; none of each pair
// contains the other. Each pair reads "name [x,y wxh] / name [x,y wxh]".
inline QStringList overlappingControls(QWidget* root)
{
    auto rectOf = [root](QWidget* w) { return QRect(w->mapTo(root, QPoint(0, 0)), w->size()); };
    auto describe = [&](QWidget* w) {
        const QRect r = rectOf(w);
        return QStringLiteral("%1 [%2,%3 %4x%5]")
            .arg(w->objectName())
            .arg(r.x())
            .arg(r.y())
            .arg(r.width())
            .arg(r.height());
    };
    QList<QWidget*> controls;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLabel*>(w) || qobject_cast<QLineEdit*>(w);
        if (control && w->isVisibleTo(root) && w->width() > 0 && w->height() > 0)
            controls.append(w);
    }
    QStringList pairs;
    for (int i = 0; i < controls.size(); ++i) {
        for (int j = i + 1; j < controls.size(); ++j) {
            QWidget* a = controls[i];
            QWidget* b = controls[j];
            if (a->isAncestorOf(b) || b->isAncestorOf(a))
                continue;
            if (rectOf(a).intersects(rectOf(b)))
                pairs << describe(a) + QStringLiteral(" / ") + describe(b);
        }
    }
    return pairs;
}

// Counts how often the style polishes a widget (a re-polish after a state
// change shows up here).
class CountingStyle : public QProxyStyle {
public:
    void polish(QWidget* widget) override
    {
        ++polishes;
        QProxyStyle::polish(widget);
    }
    using QProxyStyle::polish;
    int polishes = 0;
};

} // namespace vetest

// Readable QString values in test failures.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
