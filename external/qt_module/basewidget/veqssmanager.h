// Style sheets by bare file name, read once from the resource folder
// ":/qss/qss" and all its subfolders.
#pragma once

#include <QObject>
#include <QString>
#include <memory>

namespace velmor {

class VeQssManagerPrivate;

class VeQssManager : public QObject {
    Q_OBJECT
public:
    static VeQssManager* instance();

    explicit VeQssManager(QObject* parent = nullptr);
    // Reads the style sheets under another root folder instead of the
    // resources (an embedding application's own sheets, test sheets).
    explicit VeQssManager(const QString& root, QObject* parent = nullptr);
    ~VeQssManager() override;

    // The text of the style sheet of that file name ("menubar_orvane.qss"),
    // or an empty string.
    QString getQssByFileName(const QString& fileName);

    // One file as the manager reads it: on screens of device pixel ratio 2
    // or more the lines are joined without separator, otherwise the text is
    // taken whole up to a NUL byte. Empty (and logged) when it does not open
    // or is larger than kMaxFileBytes.
    static QString readQssFile(const QString& path, qreal devicePixelRatio);

    static constexpr qint64 kMaxFileBytes = 4 * 1024 * 1024;

private:
    std::shared_ptr<VeQssManagerPrivate> d;
};

} // namespace velmor
