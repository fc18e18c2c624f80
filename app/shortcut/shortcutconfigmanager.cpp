/*
 * Owns the named key configurations for the whole process and remembers, without owning it, one
 * shortcut per function code. The first instance() call creates the manager, whose constructor
 * also fills the analyzer's tables; initDefaultConfigTable() then has to run before any
 * registration, because a shortcut receives its key text only while it is being registered.
 * Enabling and holding later go through the same code map, where unregistered codes are passed
 * over.
 */
#include "app/shortcut/shortcutconfigmanager.h"

#include <mutex>

// The non-recursive mutex stays locked while the manager is deleted, so nothing reached from the
// manager's destructor may call instance(). The same holds for its constructor, which runs under
// the lock in instance().
struct ShortCutManagerHolder {
    ~ShortCutManagerHolder()
    {
        std::lock_guard<std::mutex> lock(mutex);
        delete manager;
        manager = nullptr;
        destroyed = true;
    }
    std::mutex mutex;
    ShortCutConfigManager* manager = nullptr;
    bool destroyed = false;
};

namespace {
ShortCutManagerHolder g_manager;
} // namespace

ShortCutConfigManager* ShortCutConfigManager::instance()
{
    std::lock_guard<std::mutex> lock(g_manager.mutex);
    if (g_manager.destroyed) {
        return nullptr;
    }
    if (g_manager.manager == nullptr) {
        g_manager.manager = new ShortCutConfigManager;
    }
    return g_manager.manager;
}

ShortCutConfigManager::ShortCutConfigManager()
    : QObject(nullptr)
{
    if (ShortCutConfigAnalyzer* analyzer = ShortCutConfigAnalyzer::instance()) {
        analyzer->initReadyData();
    }
}

ShortCutConfigManager::~ShortCutConfigManager()
{
    clearShortcutConfig();
}

void ShortCutConfigManager::initDefaultConfigTable()
{
    genDefauConfig();
}

ShortCutConfig* ShortCutConfigManager::genDefauConfig()
{
    ShortCutConfigAnalyzer* analyzer = ShortCutConfigAnalyzer::instance();
    if (analyzer == nullptr) {
        return nullptr;
    }
    ShortCutConfig* config = analyzer->genConfigByInitialTables(QStringLiteral("DEFAULT"), m_curName);
    // take() yields null when the name has no entry yet, and deleting null does nothing. On a
    // repeated call the old configuration dies here, so pointers obtained earlier from
    // getCurConfig() become invalid.
    delete m_configs.take(m_curName);
    m_configs.insert(m_curName, config);
    return config;
}

void ShortCutConfigManager::initCustomConfigTable(const QString& name)
{
    Q_UNUSED(name);
}

ShortCutConfig* ShortCutConfigManager::getCurConfig() const
{
    return getConfigByName(m_curName);
}

ShortCutConfig* ShortCutConfigManager::getConfigByName(const QString& name) const
{
    if (name.isEmpty()) {
        return nullptr;
    }
    return m_configs.value(name, nullptr);
}

// Replaces the stored table only: shortcuts already registered keep the key they were given. An
// unknown or empty name changes nothing.
void ShortCutConfigManager::updateConfigKeySequences(const QString& name, const QMap<ShortCutFunctionCode, QString>& keys)
{
    if (ShortCutConfig* config = getConfigByName(name)) {
        config->initKeySequnces(keys);
    }
}

void ShortCutConfigManager::clearShortcutConfig()
{
    qDeleteAll(m_configs);
    m_configs.clear();
}

bool ShortCutConfigManager::regeisterShortcut(ShortCutFunctionCode code, CustomShortCut* shortcut)
{
    if (shortcut == nullptr || !m_shortcuts.value(code).isNull()) {
        return false;
    }
    ShortCutConfig* config = getCurConfig();
    // Overwrites the empty entry left by a destroyed shortcut, so its code can be taken again.
    m_shortcuts.insert(code, shortcut);
    // Without a configuration the shortcut is kept without a key.
    if (config != nullptr) {
        config->setShortcutKeySequence(code, shortcut);
    }
    return true;
}

void ShortCutConfigManager::clearShortcut()
{
    m_shortcuts.clear();
}

void ShortCutConfigManager::enableAllShortcut(bool enabled)
{
    for (const QPointer<CustomShortCut>& shortcut : qAsConst(m_shortcuts)) {
        if (shortcut) {
            shortcut->setEnabled(enabled);
        }
    }
}

void ShortCutConfigManager::enableShortcut(ShortCutFunctionCode code, bool enabled)
{
    if (CustomShortCut* shortcut = m_shortcuts.value(code).data()) {
        shortcut->setEnabled(enabled);
    }
}

void ShortCutConfigManager::holdShortcut(ShortCutFunctionCode code, bool held)
{
    if (CustomShortCut* shortcut = m_shortcuts.value(code).data()) {
        shortcut->setHeld(held);
    }
}

void ShortCutConfigManager::enableShortCutModule(ShortCutModule module, bool enabled)
{
    ShortCutConfigAnalyzer* analyzer = ShortCutConfigAnalyzer::instance();
    if (analyzer == nullptr) {
        return;
    }
    for (ShortCutFunctionCode code : analyzer->moduleCodes(module)) {
        enableShortcut(code, enabled);
    }
}
