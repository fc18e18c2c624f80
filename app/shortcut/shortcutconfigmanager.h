#pragma once
// The application-wide registry of keyboard shortcuts: the configurations
// (the built-in "Default" one), the current configuration, and for each
// function code the one live shortcut a panel registered. Registration gives
// the shortcut the current key text; the first registration of a code wins.
// Shortcuts can then be switched on and off by code, by module or all at once.
// GUI thread only.

#include "app/shortcut/shortcutconfig.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

class ShortCutConfigManager : public QObject {
    Q_OBJECT
public:
    // Created on the first call; null after program exit has destroyed it.
    static ShortCutConfigManager* instance();

    // Builds the "Default" configuration (start-up, after the OpenGL check).
    void initDefaultConfigTable();
    ShortCutConfig* genDefauConfig();
    // Entry point of custom configurations; none exist yet.
    void initCustomConfigTable(const QString& name);

    ShortCutConfig* getCurConfig() const;
    ShortCutConfig* getConfigByName(const QString& name) const;
    QString curConfigName() const { return m_curName; }
    void updateConfigKeySequences(const QString& name, const QMap<ShortCutFunctionCode, QString>& keys);
    void clearShortcutConfig();

    // False for a null shortcut or a code already registered to a live
    // shortcut (a destroyed one frees its code).
    bool regeisterShortcut(ShortCutFunctionCode code, CustomShortCut* shortcut);
    CustomShortCut* registeredShortcut(ShortCutFunctionCode code) const { return m_shortcuts.value(code).data(); }
    // Forgets every registration; the shortcuts themselves are not touched.
    void clearShortcut();
    void enableAllShortcut(bool enabled);
    void enableShortcut(ShortCutFunctionCode code, bool enabled);
    void enableShortCutModule(ShortCutModule module, bool enabled);
    // Holds the code's shortcut while the caller is busy: its key is kept
    // and acted on once released (CustomShortCut::setHeld).
    void holdShortcut(ShortCutFunctionCode code, bool held);

private:
    ShortCutConfigManager();
    ~ShortCutConfigManager() override;
    friend struct ShortCutManagerHolder;

    QString m_curName = QStringLiteral("Default");
    QMap<QString, ShortCutConfig*> m_configs;
    // Guarded: a panel's shortcut destroyed while registered is skipped, never
    // called through a dangling pointer.
    QMap<ShortCutFunctionCode, QPointer<CustomShortCut>> m_shortcuts;
};
