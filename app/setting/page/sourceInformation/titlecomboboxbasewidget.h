#pragma once
// A titled drop-down row of the older settings panel (TitleComboboxBaseWidget,
// at the end), and the user's LUT library: the ".cube" files of the LUT folder (and of its
// first level of sub-folders) as parallel lists of display names and paths,
// the way back from a chosen name to its file, and the import of further
// files, copied into the folder under a free name.

#include "external/qt_module/basewidget/velanguagemanager.h"

#include <QObject>
#include <QStringList>
#include <QWidget>

#include <memory>

class QLabel;
class QPushButton;
class QThreadPool;
namespace velmor {
class ComboBox;
}

class FunctionBase : public QObject {
    Q_OBJECT
public:
    explicit FunctionBase(QObject* parent = nullptr);
    ~FunctionBase() override;

    void initConfigDir();
    void loadConfig();
    void saveConfig();
    // The complete base name of the path; empty for an empty text.
    static QString nameFromText(const QString& text);

    QString lutsDirPath; // the LUT folder, ending with "/"
    QString configFilePath; // "lutsConfig.ini" beside the LUT folder
    QString lutOpenPath; // where the import dialog opens

signals:
    void updateUI(const QStringList& text);

public slots:
    virtual void onFunctionButtonClicked();
};

class FindFileFunctionBase : public FunctionBase {
    Q_OBJECT
public:
    explicit FindFileFunctionBase(QObject* parent = nullptr);
    ~FindFileFunctionBase() override;

    // Appends the LUTs of the sub-folders, then those lying in the folder
    // itself whose name is not listed yet; true when `names` is not empty.
    bool getContentFromLutsPath(QStringList& names, QStringList& paths) const;
    // "None" and the folder scan appended to the lists (nothing without a folder).
    void updateConfigFileLists();
    // Only on an empty library: takes `paths` (or rebuilds from the folder when
    // they are empty) and answers true.
    bool setCurrentFileListWithPath(const QStringList& paths);
    void update();
    // Empty for "None"; the first listed file of that name; else the LUT
    // folder followed by the name. A name holding a path separator or ".."
    // never leaves the folder: it gives the empty path.
    QString specialTextCombined(const QString& text) const;

    // Copies the files into the LUT folder on the library's own threads and
    // waits (keeping the GUI's events running) until all are done; returns
    // the files that could not be copied.
    QStringList doCopyFileFromFileLists(const QStringList& files);
    // One task: each file under its own name, or "name(n).suffix" with the
    // first n that is free. Returns the files not copied. Touches no library:
    // a copy left behind by the library's end runs on without it.
    static QStringList copyFileWithRename(const QStringList& files, const QString& destDir);
    // The name a file gets in the folder now: base.suffix when no file of the
    // name or "base(*).suffix" lies there, else base(n).suffix with n the
    // count of those files, raised until the name is free.
    static QString targetFileName(const QString& source, const QString& destDir);
    // The import after the dialog: copies (unless the files lie in the folder
    // of the first listed LUT), rebuilds, emits updateUI and remembers the
    // folder. Failed files are logged and reported through importFailed.
    void importFiles(const QStringList& files);

    QStringList lutNames;
    QStringList lutPaths;

signals:
    void importFailed(const QStringList& files);

public slots:
    void onFunctionButtonClicked() override;

private:
    std::unique_ptr<QThreadPool> m_pool;
};

// A titled drop-down list with an optional function button. It lists fixed
// texts (function type 2) or works as a LUT chooser backed by the LUT library
// (function type 1), reporting the chosen LUT as the path of its file.
class TitleComboboxBaseWidget : public QWidget, public velmor::LanguageListen {
    Q_OBJECT
public:
    enum FunctionType { FUNCTION_NONE = 0, FUNCTION_FIND_FILE = 1, FUNCTION_NORMAL = 2 };

    explicit TitleComboboxBaseWidget(QWidget* parent = nullptr);
    ~TitleComboboxBaseWidget() override;

    void setTitle(const QString& key);
    void enableAddFunctionButton(bool enable);
    void setFunctionType(FunctionType type);
    FunctionType functionType() const { return m_type; }
    void switchFunction();
    void setCompleteComboboxTexts(const QStringList& texts);
    QStringList getCompleteComboboxTexts() const;
    void setCurrentComboboxText(const QString& text);
    // Replaces every entry; no selection is reported.
    void updateUIData(const QStringList& texts);
    void onLanguageChange() override;

    velmor::ComboBox* comboBox() const { return m_combo; }
    QPushButton* functionButton() const { return m_funcButton; }
    QLabel* titleLabel() const { return m_title; }
    FunctionBase* functionObject() const { return m_function; }

signals:
    void currentTextChanged(const QString& text, TitleComboboxBaseWidget::FunctionType type);

public slots:
    void updateUI(const QStringList& list);
    void currentComboboxTextChanged(const QString& text);
    void onLutCheckComplete();

private:
    void wireFunction();
    FindFileFunctionBase* library() const;

    QLabel* m_title = nullptr;
    velmor::ComboBox* m_combo = nullptr;
    QPushButton* m_funcButton = nullptr;
    QString m_titleKey;
    bool m_funcEnabled = false;
    FunctionType m_type = FUNCTION_NONE;
    FunctionBase* m_function = nullptr;
};
