#pragma once
// The application's service object: fills the machine and display fields of
// the usage record, counts launches and editor openings in "user.ini", and
// copies the LUTs that come with the program into the user's LUT folder.

#include <QMap>
#include <QObject>
#include <QStringList>
#include <memory>

class VeApplicationObj;

class VeApplicationObjPrivate {
public:
    explicit VeApplicationObjPrivate(VeApplicationObj* owner)
        : q(owner)
    {
    }
    // Copies the files into the folder, replacing same-named files (names
    // compared without regard to case).
    static void copyFileWithCoverage(const QStringList& files, const QString& folder);

    VeApplicationObj* q;
    QMap<double, QString> m_dpiScale;
};

class VeApplicationObj : public QObject {
    Q_OBJECT
public:
    explicit VeApplicationObj(QObject* parent = nullptr);
    ~VeApplicationObj() override;

    void saveSystemMsg();
    void saveEnterMainwindowCount();
    void doSystemLutsFileCopy();

    // The display-scale text of a logical DPI ("150%" for 144), empty for
    // any other value.
    QString dpiScaleText(double logicalDpi) const;
    // "name_<MB>MB" per adapter, joined by "/".
    static QString gpuMemoryText(const QList<QPair<QString, int>>& adapters);
    // The folders of the LUT copy: beside the executable and the user's.
    static QString systemLutFolder();
    static QString userLutFolder();
    // "user.ini" in the application data location.
    static QString userIniPath();

private:
    std::shared_ptr<VeApplicationObjPrivate> d;
};

// Logs what is known of the graphics processor at start-up.
class VeLogHelper : public QObject {
    Q_OBJECT
public:
    static VeLogHelper* getInstance();
    void logGPU();
    // Whether the graphics vendor's management tool is installed: it never
    // is on this platform.
    bool isNvida() const { return false; }

private:
    VeLogHelper() = default;
};
