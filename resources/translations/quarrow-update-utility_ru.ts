<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>AboutDialog</name>
    <message>
        <source>Credits</source>
        <translation>Благодарности</translation>
    </message>
    <message>
        <source>Licences</source>
        <translation>Лицензии</translation>
    </message>
    <message>
        <source>Flags</source>
        <translation>Флаги</translation>
    </message>
</context>
<context>
    <name>ActivityIndicator</name>
    <message>
        <source>Form</source>
        <translation>Форма</translation>
    </message>
</context>
<context>
    <name>Application Name</name>
    <message>
        <source>Quarrow Update Utility</source>
        <translation>Программа обновления Quarrow</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Connect a detector to check for updates</source>
        <translation>Подключите металлоискатель, чтобы проверить наличие обновлений</translation>
    </message>
    <message>
        <source>A detector was found but cannot be opened.</source>
        <translation>Металлоискатель найден, но его не удаётся открыть.</translation>
    </message>
    <message>
        <source>This user may have no access to it, or another program is using it. The update continues by itself as soon as the detector can be opened.

Help: type “man update-utility” in a terminal. The log file names the reason:
%1</source>
        <translation>Возможно, у этого пользователя нет к нему доступа или его использует другая программа. Обновление продолжится само, как только металлоискатель удастся открыть.

Справка: введите «man update-utility» в терминале. Причина указана в файле журнала:
%1</translation>
    </message>
    <message>
        <source>Multiple detectors connected.

Connect one detector only to check for updates.</source>
        <translation>Подключено несколько металлоискателей.

Подключите только один металлоискатель, чтобы проверить наличие обновлений.</translation>
    </message>
    <message>
        <source>%1 identified.

Checking for updates...</source>
        <translation>Обнаружен %1.

Проверка наличия обновлений…</translation>
    </message>
    <message>
        <source>Your detector is up to date.
</source>
        <translation>На вашем металлоискателе установлена последняя версия.
</translation>
    </message>
    <message>
        <source>Current software version: %1</source>
        <translation>Текущая версия ПО: %1</translation>
    </message>
    <message>
        <source>QUIT</source>
        <translation>ВЫХОД</translation>
    </message>
    <message>
        <source>Updates are available for your detector.</source>
        <translation>Для вашего металлоискателя доступны обновления.</translation>
    </message>
    <message>
        <source>New software version: %1</source>
        <translation>Новая версия ПО: %1</translation>
    </message>
    <message>
        <source>INSTALL</source>
        <translation>УСТАНОВИТЬ</translation>
    </message>
    <message>
        <source>&lt;b&gt;DOWNLOAD AND INSTALL&lt;/b&gt;</source>
        <translation>&lt;b&gt;СКАЧАТЬ И УСТАНОВИТЬ&lt;/b&gt;</translation>
    </message>
    <message>
        <source>Restore a previous update version.</source>
        <translation>Восстановить предыдущую версию.</translation>
    </message>
    <message>
        <source>CANCEL</source>
        <translation>ОТМЕНА</translation>
    </message>
    <message>
        <source>Downloading...</source>
        <translation>Скачивание…</translation>
    </message>
    <message>
        <source>Download progress (%1%)</source>
        <translation>Ход скачивания (%1%)</translation>
    </message>
    <message>
        <source>Preparing to install...</source>
        <translation>Подготовка к установке…</translation>
    </message>
    <message>
        <source>Installing...

Do not disconnect or turn off your detector.</source>
        <translation>Установка…

Не отключайте и не выключайте металлоискатель.</translation>
    </message>
    <message>
        <source>Installation progress (%1%)</source>
        <translation>Ход установки (%1%)</translation>
    </message>
    <message>
        <source>Installation complete.

Your detector can now be disconnected.</source>
        <translation>Установка завершена.

Теперь металлоискатель можно отключить.</translation>
    </message>
    <message>
        <source>Installation failed.</source>
        <translation>Ошибка установки.</translation>
    </message>
    <message>
        <source>The update has not been installed.&lt;br/&gt;
Try again, or contact a &lt;a href=&quot;%1&quot;&gt;&lt;span style=&quot;color:#E1251B;&quot;&gt;Quarrow service centre&lt;/span&gt;&lt;/a&gt; for assistance.</source>
        <translation>Обновление не установлено.&lt;br/&gt;
Повторите попытку или обратитесь за помощью в &lt;a href=&quot;%1&quot;&gt;&lt;span style=&quot;color:#E1251B;&quot;&gt;сервисный центр Quarrow&lt;/span&gt;&lt;/a&gt;.</translation>
    </message>
    <message>
        <source>TRY AGAIN</source>
        <translation>ПОВТОРИТЬ</translation>
    </message>
</context>
<context>
    <name>QCoreApplication</name>
    <message>
        <source>&lt;b&gt;DOWNLOAD AND INSTALL&lt;/b&gt; (%L1MB)</source>
        <translation>&lt;b&gt;СКАЧАТЬ И УСТАНОВИТЬ&lt;/b&gt; (%L1&#xa0;МБ)</translation>
    </message>
    <message>
        <source>&lt;b&gt;DOWNLOAD AND INSTALL&lt;/b&gt;</source>
        <translation>&lt;b&gt;СКАЧАТЬ И УСТАНОВИТЬ&lt;/b&gt;</translation>
    </message>
</context>
<context>
    <name>QGuiApplication</name>
    <message>
        <source>QT_LAYOUT_DIRECTION</source>
        <translation>LTR</translation>
    </message>
</context>
<context>
    <name>UserSettingsUpdateDialog</name>
    <message>
        <source>%1</source>
        <translation>%1</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>Повторить</translation>
    </message>
    <message>
        <source>Ignore</source>
        <translation>Пропустить</translation>
    </message>
</context>
<context>
    <name>fwup::ActivityIndicator</name>
    <message>
        <source>Please wait</source>
        <translation>Пожалуйста, подождите</translation>
    </message>
</context>
<context>
    <name>fwup::MainWindow</name>
    <message>
        <source>INSTALL</source>
        <translation>УСТАНОВИТЬ</translation>
    </message>
    <message>
        <source>About %1</source>
        <translation>О программе %1</translation>
    </message>
    <message>
        <source>Firmware files (*.qxb)</source>
        <translation>Файлы прошивки (*.qxb)</translation>
    </message>
    <message>
        <source>All files (*)</source>
        <translation>Все файлы (*)</translation>
    </message>
    <message>
        <source>Add firmware file</source>
        <translation>Добавить файл прошивки</translation>
    </message>
    <message>
        <source>More options</source>
        <translation>Дополнительные параметры</translation>
    </message>
    <message>
        <source>English</source>
        <extracomment>The name of the language of this translation, in that language (&quot;Español&quot;).</extracomment>
        <translation>Русский</translation>
    </message>
    <message>
        <source>Choose a language</source>
        <translation>Выберите язык</translation>
    </message>
    <message>
        <source>Version to restore</source>
        <translation>Версия для восстановления</translation>
    </message>
    <message>
        <source>Download progress</source>
        <translation>Ход скачивания</translation>
    </message>
    <message>
        <source>Installation progress</source>
        <translation>Ход установки</translation>
    </message>
    <message>
        <source>Add firmware file…</source>
        <translation>Добавить файл прошивки…</translation>
    </message>
    <message>
        <source>Save report</source>
        <translation>Сохранить отчёт</translation>
    </message>
    <message>
        <source>Text files (*.txt)</source>
        <translation>Текстовые файлы (*.txt)</translation>
    </message>
    <message>
        <source>The detector refused the login (error %1).</source>
        <translation>Металлоискатель отклонил вход (ошибка %1).</translation>
    </message>
    <message>
        <source>The detector stopped answering.</source>
        <translation>Металлоискатель перестал отвечать.</translation>
    </message>
    <message>
        <source>The connection to the detector failed: %1</source>
        <translation>Сбой соединения с металлоискателем: %1</translation>
    </message>
    <message>
        <source>The detector could not be found.</source>
        <translation>Металлоискатель не найден.</translation>
    </message>
    <message>
        <source>The detector could not be opened: %1</source>
        <translation>Не удалось открыть металлоискатель: %1</translation>
    </message>
    <message>
        <source>The update server could not be reached: %1</source>
        <translation>Не удалось связаться с сервером обновлений: %1</translation>
    </message>
    <message>
        <source>The update server&apos;s answer could not be used: %1</source>
        <translation>Не удалось использовать ответ сервера обновлений: %1</translation>
    </message>
    <message>
        <source>The firmware file could not be read: %1</source>
        <translation>Не удалось прочитать файл прошивки: %1</translation>
    </message>
    <message>
        <source>The firmware could not be written to this computer: %1</source>
        <translation>Не удалось записать прошивку на этот компьютер: %1</translation>
    </message>
    <message>
        <source>The detector was disconnected.</source>
        <translation>Металлоискатель был отключён.</translation>
    </message>
    <message>
        <source>After the installation the detector reports another version.</source>
        <translation>После установки металлоискатель сообщает другую версию.</translation>
    </message>
    <message>
        <source>Save report…</source>
        <translation>Сохранить отчёт…</translation>
    </message>
    <message>
        <source>Saves a text file that tells a support person what happened</source>
        <translation>Сохраняет текстовый файл, из которого служба поддержки узнает, что произошло</translation>
    </message>
    <message>
        <source>The update server could not be reached, so only the firmware on this computer was checked.</source>
        <translation>Не удалось связаться с сервером обновлений, поэтому проверена только прошивка, сохранённая на этом компьютере.</translation>
    </message>
    <message>
        <source>A detector was found but cannot be identified.</source>
        <translation>Металлоискатель найден, но его не удаётся опознать.</translation>
    </message>
    <message>
        <source>The report could not be saved: %1</source>
        <translation>Не удалось сохранить отчёт: %1</translation>
    </message>
    <message>
        <source>The detector reported error %1 while it was being identified.</source>
        <translation>Металлоискатель сообщил об ошибке %1 во время опознания.</translation>
    </message>
    <message>
        <source>The detector answered unexpectedly while it was being identified.</source>
        <translation>Металлоискатель дал непредвиденный ответ во время опознания.</translation>
    </message>
    <message>
        <source>The detector reported error %1 while reporting its software version.</source>
        <translation>Металлоискатель сообщил об ошибке %1 при передаче версии ПО.</translation>
    </message>
    <message>
        <source>The detector answered unexpectedly while reporting its software version.</source>
        <translation>Металлоискатель дал непредвиденный ответ при передаче версии ПО.</translation>
    </message>
    <message>
        <source>The detector reported error %1 while saving its user settings.</source>
        <translation>Металлоискатель сообщил об ошибке %1 при сохранении пользовательских настроек.</translation>
    </message>
    <message>
        <source>The detector answered unexpectedly while saving its user settings.</source>
        <translation>Металлоискатель дал непредвиденный ответ при сохранении пользовательских настроек.</translation>
    </message>
    <message>
        <source>The detector reported error %1 while restarting.</source>
        <translation>Металлоискатель сообщил об ошибке %1 при перезапуске.</translation>
    </message>
    <message>
        <source>The detector answered unexpectedly while restarting.</source>
        <translation>Металлоискатель дал непредвиденный ответ при перезапуске.</translation>
    </message>
    <message>
        <source>The detector reported error %1 while receiving the firmware.</source>
        <translation>Металлоискатель сообщил об ошибке %1 во время приёма прошивки.</translation>
    </message>
    <message>
        <source>The detector answered unexpectedly while receiving the firmware.</source>
        <translation>Металлоискатель дал непредвиденный ответ во время приёма прошивки.</translation>
    </message>
    <message>
        <source>The detector reported error %1.</source>
        <translation>Металлоискатель сообщил об ошибке %1.</translation>
    </message>
    <message>
        <source>The detector answered unexpectedly.</source>
        <translation>Металлоискатель дал непредвиденный ответ.</translation>
    </message>
    <message>
        <source>The detector stopped answering while receiving the firmware (at %1%).</source>
        <translation>Металлоискатель перестал отвечать во время приёма прошивки (на %1%).</translation>
    </message>
    <message>
        <source>Save a report before you try again: it tells a service centre what went wrong.</source>
        <translation>Сохраните отчёт до повторной попытки: из него сервисный центр узнает, что случилось.</translation>
    </message>
    <message>
        <source>%1 The update continues by itself as soon as the detector answers.</source>
        <extracomment>%1 is why the detector cannot be identified: a whole sentence with its full stop.</extracomment>
        <translation>%1 Обновление продолжится само, как только металлоискатель ответит.</translation>
    </message>
    <message>
        <source>The detector refused the login.</source>
        <translation>Металлоискатель отклонил вход.</translation>
    </message>
</context>
<context>
    <name>fwup::UserSettingsUpdateDialog</name>
    <message>
        <source>Action Required</source>
        <translation>Требуется действие</translation>
    </message>
</context>
</TS>
