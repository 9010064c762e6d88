#include "fwup/ui/about_dialog.h"

#include "resources/uu_resources.h"
#include "ui_about_dialog.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QRadioButton>
#include <QResizeEvent>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <functional>

namespace {

// The text up to the first NUL byte; empty when the resource cannot be read.
QByteArray read_licence(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray data = file.readAll();
    const int nul = data.indexOf('\0');
    if (nul >= 0)
        data.truncate(nul);
    return data;
}

} // namespace

AboutDialog::AboutDialog(QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::AboutDialog>())
{
    uu::init_resources();
    m_ui->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    m_appIcon = QPixmap(QStringLiteral(":/Quarrow-update-App-Icon-No-BG.png"));

    struct Licence
    {
        const char* name;
        QString path;
        void (AboutDialog::*show)(const QString&);
    };
    const QList<Licence> licences = {
        {"Qt", QStringLiteral(":/LICENSE-qt"), &AboutDialog::displayLatin1Licence},
#ifdef Q_OS_WIN
        {"OpenSSL", QStringLiteral(":/OpenSSL License.txt"), &AboutDialog::displayUtf8Licence},
#endif
    };

    auto* list = new QVBoxLayout(m_ui->licenceItemsFrame);
    QRadioButton* first = nullptr;
    for (const Licence& licence : licences) {
        auto* button = new QRadioButton(QString::fromLatin1(licence.name), m_ui->licenceItemsFrame);
        button->setCursor(Qt::PointingHandCursor);
        list->addWidget(button);
        const QString path = licence.path;
        const auto show = licence.show;
        connect(button, &QRadioButton::clicked, this, [this, path, show] { (this->*show)(path); });
        if (!first)
            first = button;
    }
    list->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    if (first)
        first->click();

    m_ui->appIconLabel->setText(QString());
    m_ui->appIconLabel->setPixmap(m_appIcon.scaled(m_ui->appIconLabel->minimumSize(),
                                                   Qt::KeepAspectRatio, Qt::FastTransformation));
    m_ui->appNameLabel->setText(QGuiApplication::applicationDisplayName());
    m_ui->appVersionLabel->setText(QCoreApplication::applicationVersion());
}

AboutDialog::~AboutDialog() = default;

void AboutDialog::displayLatin1Licence(const QString& path)
{
    m_ui->selectedCreditsTextEdit->clear();
    m_ui->selectedCreditsTextEdit->setPlainText(QString::fromLatin1(read_licence(path)));
}

void AboutDialog::displayUtf8Licence(const QString& path)
{
    m_ui->selectedCreditsTextEdit->clear();
    m_ui->selectedCreditsTextEdit->setPlainText(QString::fromUtf8(read_licence(path)));
}

void AboutDialog::resizeEvent(QResizeEvent* event)
{
    if (!m_appIcon.isNull())
        m_ui->appIconLabel->setPixmap(m_appIcon.scaled(
            m_ui->appIconLabel->size(), Qt::KeepAspectRatio, Qt::FastTransformation));
    QDialog::resizeEvent(event);
}
