// A private world for one start-up of the application in a test: XDG folders
// in a temporary directory (settings and data), preset settings, and the
// paths the program uses there. In process it also points QSettings at the
// folder (QSettings keeps its first path for the life of the process) and, on
// destruction, takes the message handler and the registries back.
#pragma once

#include "app/message_handler.h"
#include "app/startup.h"
#include "fwup/core/registries.h"

#include <QApplication>
#include <QDir>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTemporaryDir>
#include <QVariant>

#include <gtest/gtest.h>

#include <vector>

namespace apptest {

class AppEnvironment
{
public:
    AppEnvironment()
    {
        EXPECT_TRUE(m_dir.isValid());
        QDir().mkpath(configHome());
        QDir().mkpath(dataHome());
        QDir().mkpath(cacheHome());
    }

    QString root() const { return m_dir.path(); }
    QString configHome() const { return m_dir.filePath(QStringLiteral("config")); }
    QString dataHome() const { return m_dir.filePath(QStringLiteral("data")); }
    QString cacheHome() const { return m_dir.filePath(QStringLiteral("cache")); }
    QString dataDirectory() const
    {
        return dataHome() + QStringLiteral("/Quarrow/Quarrow Update Utility");
    }
    QString dataFile(const QString& name) const { return dataDirectory() + '/' + name; }
    QString settingsFile() const
    {
        return configHome() + QStringLiteral("/Quarrow/Quarrow Update Utility.conf");
    }

    // The settings file read directly (what the program left on disk).
    QVariant storedSetting(const QString& key) const
    {
        QSettings settings(settingsFile(), QSettings::IniFormat);
        return settings.value(key);
    }
    void presetSetting(const QString& key, const QVariant& value) const
    {
        QSettings settings(settingsFile(), QSettings::IniFormat);
        settings.setValue(key, value);
        settings.sync();
    }

    // For a child process: these folders, no display needed.
    QProcessEnvironment processEnvironment(QProcessEnvironment base) const
    {
        base.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome());
        base.insert(QStringLiteral("XDG_DATA_HOME"), dataHome());
        base.insert(QStringLiteral("XDG_CACHE_HOME"), cacheHome());
        base.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return base;
    }

private:
    QTemporaryDir m_dir;
};

// The same world for an ApplicationShell in this process.
class InProcessEnvironment : public AppEnvironment
{
public:
    InProcessEnvironment()
    {
        m_saved = {saved("XDG_CONFIG_HOME"), saved("XDG_DATA_HOME"), saved("XDG_CACHE_HOME")};
        qputenv("XDG_CONFIG_HOME", configHome().toLocal8Bit());
        qputenv("XDG_DATA_HOME", dataHome().toLocal8Bit());
        qputenv("XDG_CACHE_HOME", cacheHome().toLocal8Bit());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, configHome());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, configHome());
    }

    ~InProcessEnvironment()
    {
        qInstallMessageHandler(nullptr);
        if (fwup::log_file().isOpen())
            fwup::log_file().close();
        fwup::clear_all_registries();
        for (const auto& variable : m_saved) {
            if (variable.present)
                qputenv(variable.name, variable.value);
            else
                qunsetenv(variable.name);
        }
    }

private:
    struct Saved
    {
        const char* name;
        bool present;
        QByteArray value;
    };
    static Saved saved(const char* name)
    {
        return {name, qEnvironmentVariableIsSet(name), qgetenv(name)};
    }
    std::vector<Saved> m_saved;
};

// The QApplication of the shared test main().
inline QApplication& test_application()
{
    return *static_cast<QApplication*>(QCoreApplication::instance());
}

} // namespace apptest
