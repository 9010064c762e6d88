// About box: application name, version and the licence texts of the
// libraries the application uses.
#pragma once

#include <QDialog>
#include <QPixmap>

#include <memory>

namespace Ui {
class AboutDialog;
}

class AboutDialog : public QDialog
{
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent = nullptr);
    ~AboutDialog() override;

    void displayLatin1Licence(const QString& path);
    void displayUtf8Licence(const QString& path);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::unique_ptr<Ui::AboutDialog> m_ui;
    QPixmap m_appIcon;
};
