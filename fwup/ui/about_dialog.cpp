/*
 * Shows the application's icon, name and version beside a list of third-party licences. The
 * constructor builds one radio button per licence, and clicking a button reads that licence from
 * the resources, decodes it in the encoding chosen for it and puts it in the text box. The first
 * button is clicked by the constructor itself, so the dialog opens with a text in place. The
 * full-size icon is kept in m_appIcon, and each resize scales a fresh copy from it.
 */
#include "fwup/ui/about_dialog.h"

#include "fwup/ui/fonts.h"
#include "fwup/ui/keyboard_focus_frame.h"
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
    // Read as raw bytes, since the encoding is known only to the caller.
    QByteArray data = file.readAll();
    const int nul = data.indexOf('\0');
    if (nul >= 0)
        data.truncate(nul);
    return data;
}

// The icon at the label's size in device pixels, so it stays sharp on scaled screens.
QPixmap icon_for(const QPixmap& icon, const QWidget* label, const QSize& size)
{
    // A 64 by 64 label at ratio 1.5 gets a 96 by 96 pixmap; marking it with the same ratio makes
    // it take up 64 by 64 again on screen.
    const qreal ratio = label->devicePixelRatioF();
    QPixmap scaled = icon.scaled(size * ratio, Qt::KeepAspectRatio, Qt::FastTransformation);
    scaled.setDevicePixelRatio(ratio);
    return scaled;
}

} // namespace

AboutDialog::AboutDialog(QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::AboutDialog>())
{
    // Resources and fonts come before setupUi, so that they are ready when the widgets are made
    // and the ":/" paths below are opened.
    uu::init_resources();
    fwup::register_all_fonts();
    m_ui->setupUi(this);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    m_appIcon = QPixmap(QStringLiteral(":/Quarrow-update-App-Icon-No-BG.png"));

    struct Licence
    {
        // Untranslated text; the button's label is looked up from it in the "AboutDialog" context.
        const char* name;
        QString path;
        // The display method that matches the file's encoding.
        void (AboutDialog::*show)(const QString&);
    };
    // Every third-party component compiled in or linked. The Debian copyright
    // files the other texts come from are UTF-8.
    const QList<Licence> licences = {
        {"Qt", QStringLiteral(":/LICENSE-qt"), &AboutDialog::displayLatin1Licence},
        {"OpenSSL", QStringLiteral(":/OpenSSL License.txt"), &AboutDialog::displayUtf8Licence},
        {"hidapi", QStringLiteral(":/LICENSE-hidapi"), &AboutDialog::displayUtf8Licence},
        {"LibTomCrypt", QStringLiteral(":/LICENSE-libtomcrypt"), &AboutDialog::displayUtf8Licence},
        {"PT Sans, PT Mono", QStringLiteral(":/LICENSE-pt-fonts"),
         &AboutDialog::displayUtf8Licence},
        {QT_TRANSLATE_NOOP("AboutDialog", "Flags"), QStringLiteral(":/LICENSE-flags"),
         &AboutDialog::displayUtf8Licence},
    };

    auto* list = new QVBoxLayout(m_ui->licenceItemsFrame);
    QRadioButton* first = nullptr;
    for (const Licence& licence : licences) {
        // Names are the components' own; only "Flags" has translations.
        auto* button = new QRadioButton(QCoreApplication::translate("AboutDialog", licence.name),
                                        m_ui->licenceItemsFrame);
        button->setCursor(Qt::PointingHandCursor);
        list->addWidget(button);
        // Copied for the lambda, which outlives the constructor's local list.
        const QString path = licence.path;
        const auto show = licence.show;
        connect(button, &QRadioButton::clicked, this, [this, path, show] { (this->*show)(path); });
        if (!first)
            first = button;
    }
    // Takes up the spare height, keeping the buttons together at the top.
    list->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    if (first) {
        // click() both checks the button and emits clicked, so the first licence is loaded by the
        // same path as a user's choice.
        first->click();
        // Screen readers start in the named licence list, not on an unnamed control.
        first->setFocus();
    }
    m_ui->licenceItemsFrame->setAccessibleName(tr("Licences"));

    m_ui->appIconLabel->setText(QString());
    // The minimum size is used because the layout has not yet given the label its real one;
    // resizeEvent uses that later.
    m_ui->appIconLabel->setPixmap(
        icon_for(m_appIcon, m_ui->appIconLabel, m_ui->appIconLabel->minimumSize()));
    m_ui->appNameLabel->setText(QGuiApplication::applicationDisplayName());
    new fwup::KeyboardFocusFrame(this);
    m_ui->appVersionLabel->setText(QCoreApplication::applicationVersion());
}

// Defined here because the unique_ptr needs the complete Ui::AboutDialog to delete it, and the
// header only declares that class.
AboutDialog::~AboutDialog() = default;

// Every byte is one character in Latin-1: 0xE9 becomes an accented e, where UTF-8 decoding would
// find an invalid sequence. A resource that cannot be read leaves the box empty.
void AboutDialog::displayLatin1Licence(const QString& path)
{
    m_ui->selectedCreditsTextEdit->clear();
    m_ui->selectedCreditsTextEdit->setPlainText(QString::fromLatin1(read_licence(path)));
}

// Multi-byte characters are joined here: the bytes 0xC3 0xA9 give one accented e, where Latin-1
// would show two characters.
void AboutDialog::displayUtf8Licence(const QString& path)
{
    m_ui->selectedCreditsTextEdit->clear();
    m_ui->selectedCreditsTextEdit->setPlainText(QString::fromUtf8(read_licence(path)));
}

// Scales from m_appIcon and not from the label's current pixmap, so repeated resizing does not add
// up losses. Without a loaded icon the label is left alone.
void AboutDialog::resizeEvent(QResizeEvent* event)
{
    if (!m_appIcon.isNull())
        m_ui->appIconLabel->setPixmap(
            icon_for(m_appIcon, m_ui->appIconLabel, m_ui->appIconLabel->size()));
    QDialog::resizeEvent(event);
}
