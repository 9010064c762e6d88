// Modal "Action Required" prompt: Retry accepts, Ignore (or closing) rejects.
#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class UserSettingsUpdateDialog;
}

namespace fwup {

class UserSettingsUpdateDialog : public QDialog
{
    Q_OBJECT
public:
    explicit UserSettingsUpdateDialog(QWidget* parent = nullptr);
    ~UserSettingsUpdateDialog() override;

    void setPromptText(const QString& text);
    void setRetryButtonText(const QString& text);
    void setIgnoreButtonText(const QString& text);

private:
    std::unique_ptr<Ui::UserSettingsUpdateDialog> m_ui;
};

} // namespace fwup
