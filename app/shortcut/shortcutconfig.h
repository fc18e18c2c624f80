#pragma once
// The keyboard shortcuts' vocabulary: the 28 function codes in their three
// modules, the shortcut object the panels create, a configuration that maps
// codes to key texts, and the analyzer that holds the built-in tables and
// turns them, or an INI file, into configurations. Key texts use the
// key-sequence text form ("Ctrl+Z", "Shift+Left", "Alt+Shift+C"), where Ctrl
// is the Control key here. GUI thread only.

#include <QKeySequence>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QShortcut>
#include <QString>
#include <QVector>

class QSettings;
class QWidget;

enum ShortCutFunctionCode : int32_t {
    SHORTCUT_LAST_FRAME = 0,
    SHORTCUT_NEXT_FRAME = 1,
    SHORTCUT_BACKWARD = 2, // ten frames back
    SHORTCUT_FORWARD = 3, // ten frames forward
    SHORTCUT_LAST_EDIT_POINT = 4,
    SHORTCUT_NEXT_EDIT_POINT = 5,
    SHORTCUT_LOCATE_BEGIN = 6,
    SHORTCUT_LOCATE_END = 7,
    SHORTCUT_SCALE_DOWN_TIMELINE = 8, // zoom out
    SHORTCUT_SCALE_UP_TIMELINE = 9, // zoom in
    SHORTCUT_SCROLL_LEFT_TIMELINE = 10,
    SHORTCUT_SCROLL_RIGHT_TIMELINE = 11,
    SHORTCUT_COPY_KEYFRAME = 12,
    SHORTCUT_CUT_KEYFRAME = 13,
    SHORTCUT_PASTE_KEYFRAME = 14,
    SHORTCUT_DELETE_KEYFRAME = 15,
    SHORTCUT_PLAY_PAUSE = 16,
    SHORTCUT_SCREEN = 17, // play in full screen
    SHORTCUT_SCREEN_QUIT = 18,
    SHORTCUT_SYNC = 19,
    SHORTCUT_PASTE_EDITITEM = 20,
    SHORTCUT_DELETE_MEDIA = 21,
    SHORTCUT_IMPORT_MEDIA = 22,
    SHORTCUT_EXPORT_MEDIA = 23,
    SHORTCUT_SELECT_ALL_MEDIA = 24,
    SHORTCUT_QUIT_APP = 25, // back to the project page
    SHORTCUT_HISTORY_BACKWARD = 26, // undo
    SHORTCUT_HISTORY_FORWARD = 27, // redo
};

enum ShortCutModule : int32_t {
    SHORTCUT_MODULE_TIMELINE = 0,
    SHORTCUT_MODULE_PLAYER = 1,
    SHORTCUT_MODULE_BASIC = 2,
};

// A shortcut that keeps the key text it was given.
class CustomShortCut : public QShortcut {
    Q_OBJECT
public:
    explicit CustomShortCut(QWidget* parent);
    CustomShortCut(const QKeySequence& key, QWidget* parent, Qt::ShortcutContext context);

    // Stores the name and sets the key sequence parsed from it.
    void setKeyName(const QString& name);
    // The key sequence in portable text; the stored name without one.
    QString keyName() const;
    bool isStandardShortCut() const;
    bool hasWheelKeySequence() const;

    // While held (the editor is loading), the key is taken and kept instead
    // of acted on: a held shortcut still owns its key, so the key neither
    // falls through to another control nor is dropped. Released, a key
    // pressed meanwhile fires the shortcut once, from the event loop.
    void setHeld(bool held);
    bool isHeld() const { return m_held; }
    // Forgets a key kept while held (the editor is being left, or the work
    // it was pressed under ended): nothing is acted on at the release.
    void dropHeldPress(const char* why);
    bool hasHeldPress() const { return m_heldPress; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void actOnHeldPress();
    void stopWaitingForModal();

    QString m_keyName;
    bool m_held = false;
    bool m_heldPress = false;
    // The message the kept press waits under, watched until it hides or goes.
    QPointer<QWidget> m_waitedModal;
    QMetaObject::Connection m_waitForModal;
};

class ShortCutConfig : public QObject {
    Q_OBJECT
public:
    explicit ShortCutConfig(QObject* parent = nullptr);

    void setConfigName(const QString& name) { m_name = name; }
    QString configName() const { return m_name; }
    bool isCustom() const { return m_kind == 1; }

    // Replaces the whole key table.
    void initKeySequnces(const QMap<ShortCutFunctionCode, QString>& keys) { m_keys = keys; }
    QMap<ShortCutFunctionCode, QString> keySequences() const { return m_keys; }
    // Gives the shortcut the code's key text; nothing for an unmapped code or
    // a null shortcut.
    void setShortcutKeySequence(ShortCutFunctionCode code, CustomShortCut* shortcut) const;
    // Adds the entry unless the code has one.
    void addFunctionKeySequence(ShortCutFunctionCode code, const QString& text);
    // Whether some key text equals the given one, letter case ignored.
    bool isExistKeySequence(const QString& text) const;

protected:
    int32_t m_kind = 0;

private:
    QMap<ShortCutFunctionCode, QString> m_keys;
    QString m_name = QStringLiteral("Default");
};

class ShortCutCustomConfig : public ShortCutConfig {
    Q_OBJECT
public:
    explicit ShortCutCustomConfig(QObject* parent = nullptr);
};

class ShortCutConfigAnalyzer : public QObject {
    Q_OBJECT
public:
    // Created on the first call; null after program exit has destroyed it.
    static ShortCutConfigAnalyzer* instance();

    // Fills the built-in tables once.
    void initReadyData();
    bool isReady() const { return m_ready; }

    // A custom configuration for the type "CUSTOM" (any letter case), else a
    // plain one, named; the caller owns it.
    ShortCutConfig* genShortCutConfig(const QString& type, const QString& name);
    // The same, holding a copy of the default key table.
    ShortCutConfig* genConfigByInitialTables(const QString& type, const QString& name);
    // Reads a configuration file's "ConfigParameter" group and the given
    // modules' key texts; the caller owns the result.
    ShortCutConfig* parseConfig(QSettings& settings, const QVector<ShortCutModule>& modules);
    void parseShortCutModule(QSettings& settings, ShortCutModule module);
    ShortCutConfig* lastConfig() const { return m_lastConfig; }

    QMap<ShortCutFunctionCode, QString> titleTable() const { return m_titles; }
    QMap<ShortCutModule, QVector<ShortCutFunctionCode>> moduleTable() const { return m_modules; }
    QMap<ShortCutModule, QString> moduleTitleTable() const { return m_moduleTitles; }
    QMap<ShortCutFunctionCode, QString> defaultKeyTable() const { return m_defaultKeys; }
    // Lookups: empty for an absent code or module.
    QString title(ShortCutFunctionCode code) const { return m_titles.value(code); }
    QVector<ShortCutFunctionCode> moduleCodes(ShortCutModule module) const { return m_modules.value(module); }
    QString moduleTitle(ShortCutModule module) const { return m_moduleTitles.value(module); }

private:
    ShortCutConfigAnalyzer();
    ~ShortCutConfigAnalyzer() override;
    friend struct ShortCutAnalyzerHolder;

    bool m_ready = false;
    ShortCutConfig* m_lastConfig = nullptr;
    QMap<ShortCutFunctionCode, QString> m_titles;
    QMap<ShortCutModule, QVector<ShortCutFunctionCode>> m_modules;
    QMap<ShortCutModule, QString> m_moduleTitles;
    QMap<ShortCutFunctionCode, QString> m_defaultKeys;
};

class ShortCutConfigReader : public QObject {
    Q_OBJECT
public:
    explicit ShortCutConfigReader(QObject* parent = nullptr);
    // Null for an empty path; otherwise the INI file's configuration, owned
    // by the caller.
    ShortCutConfig* loadConfigPath(const QString& path, const QVector<ShortCutModule>& modules);
};

// No configuration file format is written.
class ShortCutConfigWriter : public QObject {
    Q_OBJECT
public:
    explicit ShortCutConfigWriter(QObject* parent = nullptr);
};
