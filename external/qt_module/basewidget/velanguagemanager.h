// Texts by key from the current language's .lan file, language switching with
// listeners, Qt's own translations, the application font and the user's saved
// choice ("LanguageType").
#pragma once

#include <QObject>
#include <QString>
#include <memory>

class QLocale;
class QStringList;

namespace velmor {

// Implemented by every translated widget: registers with the manager when
// built, unregisters in its destructor and sets its texts again here.
class LanguageListen {
public:
    virtual ~LanguageListen() = default;
    virtual void onLanguageChange() = 0;
};

class VeLanguageManagerPrivate;

class VeLanguageManager : public QObject {
    Q_OBJECT
public:
    enum EM_LANGUAGE_TYPE {
        EM_LANGUAGE_NONE = -1, // nothing loaded yet
        EM_LANGUAGE_AUTO = 0, // follow the system
        EM_LANGUAGE_ENGLISH = 1,
        EM_LANGUAGE_CHINESE = 2,
        EM_LANGUAGE_TRADITIONAL_CHINESE = 3,
        EM_LANGUAGE_JAPANESE = 4,
        EM_LANGUAGE_GERMAN = 5,
        EM_LANGUAGE_FRENCH = 6,
        EM_LANGUAGE_ITALIAN = 7,
        EM_LANGUAGE_SPANISH = 8,
        EM_LANGUAGE_RUSSIAN = 9,
        EM_LANGUAGE_KOREAN = 10,
        EM_LANGUAGE_TURKISH = 11,
    };

    static VeLanguageManager* instance();

    explicit VeLanguageManager(QObject* parent = nullptr);
    ~VeLanguageManager() override;

    // Settings application name (organisation "Velmor") of the saved choice.
    void setProject(const QString& project);
    // Folder of the .lan files; file names are appended as they are, so it
    // ends with "/" (":/language/language/orvane/").
    void setLanguagePath(const QString& path);
    // The saved choice ("Auto" or unknown: the system language), switched to.
    void initLanguage();
    // 0 resolves to the system language; -1, the current language and a
    // language whose file does not load change nothing.
    void switchLanguage(EM_LANGUAGE_TYPE type);
    int getCurLanguage() const;
    // The text of the key, or the key itself when no file had it.
    QString getValue(const QString& key) const;
    QString getFontFamily();

    void registLanguageListen(LanguageListen* listener);
    void unregistLanguageListen(LanguageListen* listener);

    // Saved name ("English", "Franch", "Auto" ...) of a language 0..11; empty
    // for any other value.
    static QString savedName(int type);
    // Language file name ("Deutsch.lan") of a language 1..11; empty otherwise.
    static QString languageFileName(int type);
    // Qt translation file name ("qt_de.qm") of a language 1..11.
    static QString qtTranslationFileName(int type);
    // The language a system with this locale and list of preferred interface
    // languages gets (1..11).
    static int languageOfLocale(const QLocale& systemLocale, const QStringList& uiLanguages);
    // What the system reports is used unless a locale is given here (an
    // embedding application or a test pins it); an empty list of interface
    // languages means the locale itself.
    void setSystemLocale(const QLocale& locale, const QStringList& uiLanguages);
    // The language "Auto" resolves to now.
    int systemLanguage() const;

    // Largest .lan file and line that are read; longer lines are skipped and
    // logged, a larger file is refused like a missing one.
    static constexpr qint64 kMaxFileBytes = 8 * 1024 * 1024;
    static constexpr qint64 kMaxLineBytes = 64 * 1024;

private:
    std::shared_ptr<VeLanguageManagerPrivate> d;
};

} // namespace velmor
