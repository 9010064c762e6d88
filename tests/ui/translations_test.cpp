#include "fwup/ui/about_dialog.h"
#include "fwup/ui/user_settings_update_dialog.h"
#include "window_rig.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTranslator>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

namespace {

const QStringList kLanguages = {"ar", "en", "es", "fr", "ru", "zh"};

struct Message
{
    QString context;
    QString source;
    QString translation;
    QString type; // "unfinished", "vanished", "obsolete" or empty
    bool hasTranslation = false;
};

QString catalogue_path(const QString& code)
{
    return QString::fromLocal8Bit(qgetenv("UU_SOURCE_DIR")) +
           QStringLiteral("/resources/translations/quarrow-update-utility_%1.ts").arg(code);
}

QList<Message> read_catalogue(const QString& path, QString* error)
{
    QList<Message> messages;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot open ") + path;
        return messages;
    }
    QXmlStreamReader xml(&file);
    QString context;
    Message current;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("message")) {
            current = Message{context, {}, {}, {}, false};
        } else if (xml.name() == QLatin1String("source")) {
            current.source = xml.readElementText();
        } else if (xml.name() == QLatin1String("translation")) {
            current.type = xml.attributes().value(QLatin1String("type")).toString();
            current.translation = xml.readElementText();
            current.hasTranslation = true;
            messages.append(current);
        }
    }
    if (xml.hasError())
        *error = xml.errorString();
    return messages;
}

// "%1", "%L1", ... in order of appearance, sorted so word order may change.
QStringList placeholders(const QString& text)
{
    static const QRegularExpression marker(QStringLiteral("%L?\\d"));
    QStringList found;
    for (auto it = marker.globalMatch(text); it.hasNext();)
        found << it.next().captured();
    found.sort();
    return found;
}

QSet<QString> keys(const QList<Message>& messages)
{
    QSet<QString> result;
    for (const Message& m : messages)
        result.insert(m.context + QLatin1Char('\x1f') + m.source);
    return result;
}

TEST(TranslationCatalogues, EveryEntryIsFinishedAndKeepsItsMarkup)
{
    QString error;
    const QSet<QString> english = keys(read_catalogue(catalogue_path("en"), &error));
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    ASSERT_FALSE(english.isEmpty());

    for (const QString& code : kLanguages) {
        SCOPED_TRACE(code.toStdString());
        const QList<Message> messages = read_catalogue(catalogue_path(code), &error);
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        EXPECT_EQ(keys(messages), english);
        for (const Message& m : messages) {
            SCOPED_TRACE((m.context + " / " + m.source).toStdString());
            EXPECT_TRUE(m.type.isEmpty()) << m.type.toStdString();
            EXPECT_FALSE(m.translation.trimmed().isEmpty());
            EXPECT_EQ(placeholders(m.translation), placeholders(m.source));
            EXPECT_EQ(m.translation.count(QStringLiteral("<b>")),
                      m.source.count(QStringLiteral("<b>")));
            EXPECT_EQ(m.translation.count(QStringLiteral("href=\"%1\"")),
                      m.source.count(QStringLiteral("href=\"%1\"")));
            EXPECT_EQ(m.translation.count(QLatin1Char('\n')), m.source.count(QLatin1Char('\n')));
            if (m.source == QLatin1String("QT_LAYOUT_DIRECTION")) {
                EXPECT_EQ(m.translation, code == QLatin1String("ar") ? "RTL" : "LTR");
            }
        }
    }
}

// Texts the code translates itself (the forms' texts are checked on the
// window below).
TEST(TranslationCatalogues, HoldTheTextsTheCodeAsksFor)
{
    const std::pair<const char*, const char*> asked[] = {
        {"Application Name", "Quarrow Update Utility"},
        {"QCoreApplication", "<b>DOWNLOAD AND INSTALL</b> (%L1MB)"},
        {"QCoreApplication", "<b>DOWNLOAD AND INSTALL</b>"},
        {"fwup::MainWindow", "INSTALL"},
        {"fwup::MainWindow", "About %1"},
        {"fwup::UserSettingsUpdateDialog", "Action Required"},
        {"MainWindow", "%1 identified.\n\nChecking for updates..."},
        {"MainWindow", "Current software version: %1"},
    };
    for (const QString& code : kLanguages) {
        SCOPED_TRACE(code.toStdString());
        QTranslator translator;
        ASSERT_TRUE(translator.load(QStringLiteral("quarrow-update-utility_") + code,
                                    QStringLiteral(":/translations")));
        for (const auto& [context, source] : asked)
            EXPECT_FALSE(translator.translate(context, source).isEmpty()) << context << source;
    }
}

QHash<QWidget*, QString> visible_texts(QWidget* root)
{
    QHash<QWidget*, QString> texts;
    for (QLabel* label : root->findChildren<QLabel*>()) {
        if (!label->text().isEmpty())
            texts.insert(label, label->text());
    }
    for (QPushButton* button : root->findChildren<QPushButton*>())
        texts.insert(button, button->text());
    return texts;
}

struct InstalledLanguage
{
    explicit InstalledLanguage(const QString& code)
    {
        loaded = translator.load(QStringLiteral("quarrow-update-utility_") + code,
                                 QStringLiteral(":/translations"));
        QCoreApplication::installTranslator(&translator);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    }
    ~InstalledLanguage()
    {
        QCoreApplication::removeTranslator(&translator);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    }
    QTranslator translator;
    bool loaded = false;
};

TEST(TranslationCatalogues, TranslateEveryTextOfTheWindowAndDialogs)
{
    uitest::WindowRig rig;
    rig.build();
    const QHash<QWidget*, QString> english = visible_texts(rig.window.get());
    ASSERT_GT(english.size(), 20);

    for (const QString& code : kLanguages) {
        if (code == QLatin1String("en"))
            continue;
        SCOPED_TRACE(code.toStdString());
        InstalledLanguage language(code);
        ASSERT_TRUE(language.loaded);
        EXPECT_EQ(QGuiApplication::layoutDirection(),
                  code == QLatin1String("ar") ? Qt::RightToLeft : Qt::LeftToRight);

        const QHash<QWidget*, QString> translated = visible_texts(rig.window.get());
        for (auto it = english.cbegin(); it != english.cend(); ++it) {
            EXPECT_NE(translated.value(it.key()), it.value())
                << it.key()->objectName().toStdString();
        }

        AboutDialog about;
        EXPECT_NE(about.findChild<QLabel*>(QStringLiteral("labelCredits"))->text(),
                  QStringLiteral("Credits"));
        fwup::UserSettingsUpdateDialog prompt;
        EXPECT_NE(prompt.windowTitle(), QStringLiteral("Action Required"));
        EXPECT_NE(
            prompt.findChild<QPushButton*>(QStringLiteral("userPromptDialogCancelBtn"))->text(),
            QStringLiteral("Ignore"));
    }
    EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::LeftToRight);
}

} // namespace
