/*
 * Checks the translation catalogues at three levels: the .ts XML in the source tree, copies of it
 * that lupdate has just rewritten, and the catalogues loaded from resources into a QTranslator or
 * a live window. The XML tests flatten a file into Message records with read_catalogue() and
 * compare languages through the sets that keys() makes. The window tests build a WindowRig,
 * install a translator for one scope and compare texts taken before and after. UU_SOURCE_DIR comes
 * from the environment at run time, while UU_LUPDATE and UU_LUPDATE_ARGUMENTS are fixed at compile
 * time.
 */
#include "fwup/ui/about_dialog.h"
#include "fwup/ui/user_settings_update_dialog.h"
#include "window_rig.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTranslator>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

namespace {

// Each code is part of a .ts file name and of a resource name under :/translations, so a language
// added here needs both. English is the reference the others are compared with.
const QStringList kLanguages = {"ar", "en", "es", "fr", "ru", "zh"};

struct Message
{
    QString context;
    QString source;
    QString translation;
    QString type; // "unfinished", "vanished", "obsolete" or empty
    bool hasTranslation = false;
};

// With UU_SOURCE_DIR unset the path starts at /resources, and a failed open is then reported
// through read_catalogue()'s error.
QString catalogue_path(const QString& code)
{
    return QString::fromLocal8Bit(qgetenv("UU_SOURCE_DIR")) +
           QStringLiteral("/resources/translations/quarrow-update-utility_%1.ts").arg(code);
}

// Writes to error only on failure and does not clear it, so callers pass an empty string and may
// check it once after several reads. After a parse error the messages read so far are still
// returned.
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
    // The context name comes before its messages in a .ts file, so the last name read belongs to
    // each message that follows. A parse error also makes atEnd() true, which ends the loop.
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("message")) {
            // Starting from a fresh record keeps the type or source of the previous message from
            // leaking into this one.
            current = Message{context, {}, {}, {}, false};
        } else if (xml.name() == QLatin1String("source")) {
            current.source = xml.readElementText();
        } else if (xml.name() == QLatin1String("translation")) {
            // The attribute has to be read first: readElementText() moves the reader on to the end
            // tag, where the attributes are gone.
            current.type = xml.attributes().value(QLatin1String("type")).toString();
            // By default readElementText() accepts text only, so a child element such as a plural
            // form raises a parse error, which reaches the caller through error.
            current.translation = xml.readElementText();
            current.hasTranslation = true;
            // The record is stored when its translation is read, so the source element must come
            // before it, and a message without a translation element is left out.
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
    // "%L1 of %2" gives "%2", "%L1" after sorting, and so does a translation that swaps the two.
    // Repeats are kept and "%1" differs from "%L1", so a translation may neither drop a marker nor
    // lose its L.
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
    // The separator U+001F is not allowed in XML 1.0 text, so context "a" with source "bc" cannot
    // collide with "ab" and "c". Entries with the same context and source collapse into one.
    for (const Message& m : messages)
        result.insert(m.context + QLatin1Char('\x1f') + m.source);
    return result;
}

TEST(TranslationCatalogues, EveryEntryIsFinishedAndKeepsItsMarkup)
{
    QString error;
    const QSet<QString> english = keys(read_catalogue(catalogue_path("en"), &error));
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    // Without this, catalogues that were all empty would match each other and pass.
    ASSERT_FALSE(english.isEmpty());

    for (const QString& code : kLanguages) {
        SCOPED_TRACE(code.toStdString());
        const QList<Message> messages = read_catalogue(catalogue_path(code), &error);
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        EXPECT_EQ(keys(messages), english);
        // The checks on entries are EXPECTs, so one run lists every bad entry, while an unreadable
        // catalogue stops the test at once.
        for (const Message& m : messages) {
            SCOPED_TRACE((m.context + " / " + m.source).toStdString());
            EXPECT_TRUE(m.type.isEmpty()) << m.type.toStdString();
            EXPECT_FALSE(m.translation.trimmed().isEmpty());
            EXPECT_EQ(placeholders(m.translation), placeholders(m.source));
            // Tags, links and line breaks are compared by count, not position, leaving the
            // translator free to reorder the sentence.
            EXPECT_EQ(m.translation.count(QStringLiteral("<b>")),
                      m.source.count(QStringLiteral("<b>")));
            EXPECT_EQ(m.translation.count(QStringLiteral("href=\"%1\"")),
                      m.source.count(QStringLiteral("href=\"%1\"")));
            EXPECT_EQ(m.translation.count(QLatin1Char('\n')), m.source.count(QLatin1Char('\n')));
            // Qt takes the application's layout direction from the translation of this special
            // text, so it is a switch and not wording: "RTL" mirrors the window.
            if (m.source == QLatin1String("QT_LAYOUT_DIRECTION")) {
                EXPECT_EQ(m.translation, code == QLatin1String("ar") ? "RTL" : "LTR");
            }
        }
    }
}

// Each language's own conventions, kept the same across its catalogue: a
// text added later must not bring back the form the others left behind.
TEST(TranslationCatalogues, FollowEachLanguagesConventions)
{
    // \x{a0} is the no-break space. English and Chinese reject both kinds of space before the
    // percent sign; French and Spanish reject only the ordinary one, so "%L1 %" fails there when
    // its space is ordinary and passes when it is no-break.
    const struct
    {
        const char* code;
        const char* pattern; // must not occur in a translation (markup removed)
        const char* rule;
    } rules[] = {
        {"en", "%L?\\d[ \\x{a0}]%", "a percentage is written \"42%\""},
        {"fr", "'", "the apostrophe is ’"},
        {"fr", "%L?\\d %", "a no-break space before %"},
        {"fr", " [:;]", "a no-break space before : and ;"},
        {"fr", "serveur de mise à jour", "the server is the \"serveur de mises à jour\""},
        {"es", "%L?\\d %", "a no-break space before %"},
        {"es", "\\b(rechazó|dejó|desconectó|encontró|pudo)\\b",
         "what has just happened is told in the perfect tense"},
        {"ru", "\\.\\.\\.", "the ellipsis is …"},
        {"zh", "%L?\\d[ \\x{a0}]%", "a percentage is written \"42%\""},
        {"zh", "[。，：；！？] ", "no Latin space after Chinese punctuation"},
        {"zh", "此计算机", "this computer is 本计算机"},
        {"ar", "الكمبيوتر", "the computer is الحاسوب"},
    };
    // Tags are cut out without leaving a gap, so quotes inside an attribute don't count as text,
    // and "%L1<b> %</b>" is tested as "%L1 %".
    static const QRegularExpression markup(QStringLiteral("<[^>]*>"));
    for (const auto& rule : rules) {
        SCOPED_TRACE(rule.rule);
        QString error;
        const QList<Message> messages =
            read_catalogue(catalogue_path(QLatin1String(rule.code)), &error);
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        const QRegularExpression pattern(QString::fromUtf8(rule.pattern));
        // An invalid pattern matches nothing, which would let its rule pass unnoticed.
        ASSERT_TRUE(pattern.isValid());
        for (const Message& m : messages) {
            QString text = m.translation;
            text.remove(markup);
            EXPECT_FALSE(text.contains(pattern)) << rule.code << ": " << text.toStdString();
        }
    }
}

// The translators' round trip: lupdate, run as `update_translations` runs it,
// into copies of the catalogues finds every entry finished and none new, gone
// or changed. A text added to the sources without its translations shows up
// as unfinished; a live text lupdate cannot see (or a dead one) as vanished.
TEST(TranslationCatalogues, AreUpToDateWithTheSourcesAndForms)
{
    // lupdate rewrites the files named after -ts in place, so it is given copies and the source
    // tree stays untouched.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QStringList copies;
    for (const QString& code : kLanguages) {
        copies << dir.filePath(QStringLiteral("quarrow-update-utility_%1.ts").arg(code));
        ASSERT_TRUE(QFile::copy(catalogue_path(code), copies.last()));
    }
    QProcess lupdate;
    lupdate.setProcessChannelMode(QProcess::MergedChannels);
    // The arguments arrive as one string split at "|", so a single argument may contain spaces.
    lupdate.start(QStringLiteral(UU_LUPDATE),
                  QString::fromUtf8(UU_LUPDATE_ARGUMENTS).split(QLatin1Char('|')) +
                      QStringList(QStringLiteral("-ts")) + copies);
    // Also false when lupdate could not be started. The limit is two minutes, against Qt's default
    // of 30 seconds.
    ASSERT_TRUE(lupdate.waitForFinished(120000));
    ASSERT_EQ(lupdate.exitCode(), 0) << lupdate.readAll().toStdString();

    // copies was filled in the order of kLanguages, so the same index pairs a catalogue with its
    // copy.
    for (int i = 0; i < kLanguages.size(); ++i) {
        SCOPED_TRACE(kLanguages[i].toStdString());
        QString error;
        const QList<Message> before = read_catalogue(catalogue_path(kLanguages[i]), &error);
        const QList<Message> after = read_catalogue(copies[i], &error);
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        QHash<QString, QString> translated;
        for (const Message& m : before)
            translated.insert(m.context + QLatin1Char('/') + m.source, m.translation);
        for (const Message& m : after) {
            const QString key = m.context + QLatin1Char('/') + m.source;
            // A text new to lupdate has an empty translation, and the lookup of its unknown key is
            // empty too, so the comparison below passes. The type check and the comparison of keys
            // are what catch it.
            EXPECT_TRUE(m.type.isEmpty()) << m.type.toStdString() << ": " << key.toStdString();
            EXPECT_EQ(m.translation, translated.value(key)) << key.toStdString();
        }
        EXPECT_EQ(keys(after), keys(before));
    }
}

// Texts the code translates itself (the forms' texts are checked on the
// window below).
TEST(TranslationCatalogues, HoldTheTextsTheCodeAsksFor)
{
    // A lookup needs the exact context as well as the text: "MainWindow" and "fwup::MainWindow"
    // are separate contexts. A missing entry gives an empty string.
    const std::pair<const char*, const char*> asked[] = {
        {"Application Name", "Quarrow Update Utility"},
        {"QCoreApplication", "<b>DOWNLOAD AND INSTALL</b> (%L1MB)"},
        {"QCoreApplication", "<b>DOWNLOAD AND INSTALL</b>"},
        {"fwup::MainWindow", "INSTALL"},
        {"fwup::MainWindow", "About %1"},
        {"fwup::UserSettingsUpdateDialog", "Action Required"},
        {"fwup::ActivityIndicator", "Please wait"},
        {"fwup::MainWindow", "Add firmware file…"},
        {"fwup::MainWindow", "Add firmware file"},
        {"fwup::MainWindow", "Firmware files (*.qxb)"},
        {"fwup::MainWindow", "All files (*)"},
        {"fwup::MainWindow", "More options"},
        {"fwup::MainWindow", "English"},
        {"fwup::MainWindow", "Choose a language"},
        {"fwup::MainWindow", "Version to restore"},
        {"fwup::MainWindow", "Download progress"},
        {"fwup::MainWindow", "Installation progress"},
        {"QGuiApplication", "QT_LAYOUT_DIRECTION"},
        {"MainWindow", "%1 identified.\n\nChecking for updates..."},
        {"MainWindow", "Current software version: %1"},
    };
    for (const QString& code : kLanguages) {
        SCOPED_TRACE(code.toStdString());
        // This translator is asked directly and not installed, so no other language can answer in
        // its place.
        QTranslator translator;
        ASSERT_TRUE(translator.load(QStringLiteral("quarrow-update-utility_") + code,
                                    QStringLiteral(":/translations")));
        for (const auto& [context, source] : asked)
            EXPECT_FALSE(translator.translate(context, source).isEmpty()) << context << source;
    }
}

// Covers hidden pages too, as findChildren() ignores visibility. The widget pointers are the keys
// that match texts before and after a language change, so the window must outlive the result.
// Empty labels are skipped, but a button is recorded even without text.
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

// What the window tells screen readers and shows in tool tips and menus,
// by object name and kind.
QHash<QString, QString> spoken_texts(QWidget* root)
{
    // Entries with the same object name and kind overwrite each other, so the last one found is
    // kept.
    QHash<QString, QString> texts;
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        const QString name = widget->objectName();
        if (!widget->accessibleName().isEmpty())
            texts.insert(name + QStringLiteral(":name"), widget->accessibleName());
        if (!widget->accessibleDescription().isEmpty())
            texts.insert(name + QStringLiteral(":description"), widget->accessibleDescription());
        if (!widget->toolTip().isEmpty())
            texts.insert(name + QStringLiteral(":tip"), widget->toolTip());
    }
    for (QAction* action : root->findChildren<QAction*>())
        texts.insert(action->objectName() + QStringLiteral(":action"), action->text());
    return texts;
}

// Installs a language for the lifetime of the object, so it has to stay in scope while texts are
// read. The tests check loaded themselves, since a constructor cannot return a failure.
struct InstalledLanguage
{
    explicit InstalledLanguage(const QString& code)
    {
        loaded = translator.load(QStringLiteral("quarrow-update-utility_") + code,
                                 QStringLiteral(":/translations"));
        QCoreApplication::installTranslator(&translator);
        // Qt posts the language change to the top-level widgets. Sending it now retranslates the
        // window without running an event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    }
    ~InstalledLanguage()
    {
        // Runs before the translator member is destroyed, and the window returns to its source
        // texts before the next language is installed.
        QCoreApplication::removeTranslator(&translator);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
    }
    QTranslator translator;
    bool loaded = false;
};

// A line made of the cause and what happens next is one sentence to the
// translator: each language joins the two as it writes (Chinese without a
// space after its full stop).
TEST(TranslationCatalogues, JoinTheCauseAndWhatComesNextAsTheLanguageWrites)
{
    uitest::WindowRig rig;
    // The detector list, the refusal and its location are set before the rig is built and polled,
    // so the page with the cause is filled in English first. Chinese is installed afterwards,
    // which also tests that the line is composed again on a language change.
    rig.components.identifier->detectors.clear();
    fwup::FailureCause refused;
    refused.kind = fwup::FailureCause::LOGIN_REFUSED;
    refused.code = 32;
    rig.components.identifier->causes.insert(QStringLiteral("loc-1"), refused);
    rig.build();
    rig.machine->poll();
    QLabel* line = rig.label("labelDetectorNotIdentifiedCause");
    ASSERT_NE(line, nullptr);

    InstalledLanguage chinese(QStringLiteral("zh"));
    ASSERT_TRUE(chinese.loaded);
    const QString cause = fwup::MainWindow::failureCauseText(refused);
    // Makes sure the cause ends in a full stop. The next check then demands the following word
    // directly after it, so a space in between fails.
    ASSERT_TRUE(cause.endsWith(QStringLiteral("。"))) << cause.toStdString();
    EXPECT_TRUE(line->text().startsWith(cause + QStringLiteral("探测器")))
        << line->text().toStdString();
}

TEST(TranslationCatalogues, TranslateEveryTextOfTheWindowAndDialogs)
{
    uitest::WindowRig rig;
    rig.build();
    const QHash<QWidget*, QString> english = visible_texts(rig.window.get());
    // Guards the loops below, which would pass without checking anything if no texts were found.
    ASSERT_GT(english.size(), 20);
    const QHash<QString, QString> englishSpoken = spoken_texts(rig.window.get());
    ASSERT_GE(englishSpoken.size(), 10);

    for (const QString& code : kLanguages) {
        if (code == QLatin1String("en"))
            continue;
        SCOPED_TRACE(code.toStdString());
        // Declared inside the loop so that each pass ends by removing its language.
        InstalledLanguage language(code);
        ASSERT_TRUE(language.loaded);
        EXPECT_EQ(QGuiApplication::layoutDirection(),
                  code == QLatin1String("ar") ? Qt::RightToLeft : Qt::LeftToRight);

        const QHash<QWidget*, QString> translated = visible_texts(rig.window.get());
        // Every text must differ from the English one, so a label or button that reads the same in
        // some language, such as a bare product name, would fail here.
        for (auto it = english.cbegin(); it != english.cend(); ++it) {
            EXPECT_NE(translated.value(it.key()), it.value())
                << it.key()->objectName().toStdString();
        }
        const QHash<QString, QString> spoken = spoken_texts(rig.window.get());
        for (auto it = englishSpoken.cbegin(); it != englishSpoken.cend(); ++it)
            EXPECT_NE(spoken.value(it.key()), it.value()) << it.key().toStdString();

        // The dialogs are created while the language is installed, so this covers the texts they
        // take at construction, not a later change of language.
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
