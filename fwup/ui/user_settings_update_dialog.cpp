/*
 * Shows a prompt with two buttons and reports the choice as the dialog's result, accepted or
 * rejected; the setters replace the form's texts.
 */
#include "fwup/ui/user_settings_update_dialog.h"

#include "fwup/ui/keyboard_focus_frame.h"
#include "resources/uu_resources.h"
#include "ui_user_settings_update_dialog.h"

#include <QPushButton>

namespace fwup {

UserSettingsUpdateDialog::UserSettingsUpdateDialog(QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::UserSettingsUpdateDialog>())
{
    uu::init_resources();
    m_ui->setupUi(this);
    setWindowTitle(tr("Action Required"));
    new KeyboardFocusFrame(this);
    connect(m_ui->userPromptDialogRetryBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_ui->userPromptDialogCancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

// Defined here, where the Ui class is complete: unique_ptr needs the full type to delete the form.
UserSettingsUpdateDialog::~UserSettingsUpdateDialog() = default;

void UserSettingsUpdateDialog::setPromptText(const QString& text)
{
    m_ui->userPromptLabel->setText(text);
}

void UserSettingsUpdateDialog::setRetryButtonText(const QString& text)
{
    m_ui->userPromptDialogRetryBtn->setText(text);
}

// The caller's "ignore" is the form's cancel button, so pressing it rejects the dialog whatever
// its text says.
void UserSettingsUpdateDialog::setIgnoreButtonText(const QString& text)
{
    m_ui->userPromptDialogCancelBtn->setText(text);
}

} // namespace fwup
