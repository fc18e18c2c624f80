// A small frameless modal dialog, 40 pixels high, with a white spinner on the
// left and a one-line tip, shown while the application waits for a short task.
#pragma once

#include <QDialog>
#include <memory>

class QLabel;
class QVBoxLayout;
class QHBoxLayout;

namespace velmor {

class EZLoadingWidget;

namespace Ui {
// The dialog's form, built in code.
struct LoadingTipsDialog {
    void setupUi(QDialog* dialog);
    void retranslateUi(QDialog* dialog);

    QVBoxLayout* verticalLayout = nullptr;
    QWidget* container = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QWidget* loadingContainer = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    QLabel* tipsLabel = nullptr;
};
} // namespace Ui

class LoadingTipsDialog : public QDialog {
    Q_OBJECT
public:
    explicit LoadingTipsDialog(QWidget* parent = nullptr);
    ~LoadingTipsDialog() override;

    void setText(const QString& text);
    // Starts the spinner and runs the dialog modally (returns when it closes).
    void start();
    void stop();

    EZLoadingWidget* spinner() const { return m_loading; }
    QLabel* tipsLabel() const;

private:
    std::unique_ptr<Ui::LoadingTipsDialog> ui;
    EZLoadingWidget* m_loading = nullptr;
};

} // namespace velmor
