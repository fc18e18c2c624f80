#pragma once
// The user's preferences that outlive a run (last folders, the export-location
// choice) and the run-state flag that tells the next start whether this run
// ended cleanly. Every call opens the native per-user settings store, reads or
// writes one key and closes it; nothing is cached and defaults are never
// written back.

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

class ConfigPrivate;

class Config : public QObject {
    Q_OBJECT
public:
    static Config* instance();

    QString getScreenShotPath();
    void saveScreenShotPath(QString path);
    QString getImportPath();
    void saveImportPath(QString path);
    QString getVideoOutputDir();
    void saveVideoOutputDir(QString dir);
    QString getPhotoOutputDir();
    void savePhotoOutputDir(QString dir);
    // True when the last run ended cleanly ("Quit"); a missing key counts as clean.
    bool getWorkState() const;
    void setWorkState(bool quit);
    // What the end of a run has not saved (one entry per save, as the
    // project's save record keeps it), told at the next start:
    // "UnsavedEdits". Keep
    // replaces the lines, with the names of the projects still being saved
    // ("SavingAtEnd", which a start finding the studio still running
    // tells); an empty list removes its key. Take gives the lines and
    // forgets them.
    QStringList unsavedEdits() const;
    void keepUnsavedEdits(const QStringList& lines, const QStringList& saving);
    QStringList takeUnsavedEdits();
    QStringList savingAtEnd() const;
    void forgetSavingAtEnd();
    int getOutputOption() const;
    void setOutputOption(int option);

    // Settings application name of this edition ("OrvaneStudio" or "QuindleStudio").
    QString applicationName() const;

private:
    Config();
    std::shared_ptr<ConfigPrivate> d;
};
