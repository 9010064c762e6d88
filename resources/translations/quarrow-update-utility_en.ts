<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_AU">
<context>
    <name>AboutDialog</name>
    <message>
        <source>Credits</source>
        <translation>Credits</translation>
    </message>
    <message>
        <source>Licences</source>
        <translation>Licences</translation>
    </message>
    <message>
        <source>Flags</source>
        <translation>Flags</translation>
    </message>
</context>
<context>
    <name>ActivityIndicator</name>
    <message>
        <source>Form</source>
        <translation>Form</translation>
    </message>
</context>
<context>
    <name>Application Name</name>
    <message>
        <source>Quarrow Update Utility</source>
        <translation>Quarrow Update Utility</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Connect a detector to check for updates</source>
        <translation>Connect a detector to check for updates</translation>
    </message>
    <message>
        <source>A detector was found but cannot be opened.</source>
        <translation>A detector was found but cannot be opened.</translation>
    </message>
    <message>
        <source>This user may have no access to it, or another program is using it. The update continues by itself as soon as the detector can be opened.

Help: type “man update-utility” in a terminal. The log file names the reason:
%1</source>
        <translation>This user may have no access to it, or another program is using it. The update continues by itself as soon as the detector can be opened.

Help: type “man update-utility” in a terminal. The log file names the reason:
%1</translation>
    </message>
    <message>
        <source>Multiple detectors connected.

Connect one detector only to check for updates.</source>
        <translation>Multiple detectors connected.

Connect one detector only to check for updates.</translation>
    </message>
    <message>
        <source>%1 identified.

Checking for updates...</source>
        <translation>%1 identified.

Checking for updates...</translation>
    </message>
    <message>
        <source>Your detector is up to date.
</source>
        <translation>Your detector is up to date.
</translation>
    </message>
    <message>
        <source>Current software version: %1</source>
        <translation>Current software version: %1</translation>
    </message>
    <message>
        <source>QUIT</source>
        <translation>QUIT</translation>
    </message>
    <message>
        <source>Updates are available for your detector.</source>
        <translation>Updates are available for your detector.</translation>
    </message>
    <message>
        <source>New software version: %1</source>
        <translation>New software version: %1</translation>
    </message>
    <message>
        <source>INSTALL</source>
        <translation>INSTALL</translation>
    </message>
    <message>
        <source>&lt;b&gt;DOWNLOAD AND INSTALL&lt;/b&gt;</source>
        <translation>&lt;b&gt;DOWNLOAD AND INSTALL&lt;/b&gt;</translation>
    </message>
    <message>
        <source>Restore a previous update version.</source>
        <translation>Restore a previous update version.</translation>
    </message>
    <message>
        <source>CANCEL</source>
        <translation>CANCEL</translation>
    </message>
    <message>
        <source>Downloading...</source>
        <translation>Downloading...</translation>
    </message>
    <message>
        <source>Download progress (%1%)</source>
        <translation>Download progress (%1%)</translation>
    </message>
    <message>
        <source>Preparing to install...</source>
        <translation>Preparing to install...</translation>
    </message>
    <message>
        <source>Installing...

Do not disconnect or turn off your detector.</source>
        <translation>Installing...

Do not disconnect or turn off your detector.</translation>
    </message>
    <message>
        <source>Installation progress (%1%)</source>
        <translation>Installation progress (%1%)</translation>
    </message>
    <message>
        <source>Installation complete.

Your detector can now be disconnected.</source>
        <translation>Installation complete.

Your detector can now be disconnected.</translation>
    </message>
    <message>
        <source>Installation failed.</source>
        <translation>Installation failed.</translation>
    </message>
    <message>
        <source>The update has not been installed.&lt;br/&gt;
Try again, or contact a &lt;a href=&quot;%1&quot;&gt;&lt;span style=&quot;color:#E1251B;&quot;&gt;Quarrow service centre&lt;/span&gt;&lt;/a&gt; for assistance.</source>
        <translation>The update has not been installed.&lt;br/&gt;
Try again, or contact a &lt;a href=&quot;%1&quot;&gt;&lt;span style=&quot;color:#E1251B;&quot;&gt;Quarrow service centre&lt;/span&gt;&lt;/a&gt; for assistance.</translation>
    </message>
    <message>
        <source>TRY AGAIN</source>
        <translation>TRY AGAIN</translation>
    </message>
</context>
<context>
    <name>QCoreApplication</name>
    <message>
        <source>&lt;b&gt;DOWNLOAD AND INSTALL&lt;/b&gt; (%L1MB)</source>
        <translation>&lt;b&gt;DOWNLOAD AND INSTALL&lt;/b&gt; (%L1MB)</translation>
    </message>
    <message>
        <source>&lt;b&gt;DOWNLOAD AND INSTALL&lt;/b&gt;</source>
        <translation>&lt;b&gt;DOWNLOAD AND INSTALL&lt;/b&gt;</translation>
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
        <translation>Retry</translation>
    </message>
    <message>
        <source>Ignore</source>
        <translation>Ignore</translation>
    </message>
</context>
<context>
    <name>fwup::ActivityIndicator</name>
    <message>
        <source>Please wait</source>
        <translation>Please wait</translation>
    </message>
</context>
<context>
    <name>fwup::MainWindow</name>
    <message>
        <source>INSTALL</source>
        <translation>INSTALL</translation>
    </message>
    <message>
        <source>About %1</source>
        <translation>About %1</translation>
    </message>
    <message>
        <source>Firmware files (*.qxb)</source>
        <translation>Firmware files (*.qxb)</translation>
    </message>
    <message>
        <source>All files (*)</source>
        <translation>All files (*)</translation>
    </message>
    <message>
        <source>Add firmware file</source>
        <translation>Add firmware file</translation>
    </message>
    <message>
        <source>More options</source>
        <translation>More options</translation>
    </message>
    <message>
        <source>English</source>
        <extracomment>The name of the language of this translation, in that language (&quot;Español&quot;).</extracomment>
        <translation>English</translation>
    </message>
    <message>
        <source>Choose a language</source>
        <translation>Choose a language</translation>
    </message>
    <message>
        <source>Version to restore</source>
        <translation>Version to restore</translation>
    </message>
    <message>
        <source>Download progress</source>
        <translation>Download progress</translation>
    </message>
    <message>
        <source>Installation progress</source>
        <translation>Installation progress</translation>
    </message>
    <message>
        <source>Add firmware file…</source>
        <translation>Add firmware file…</translation>
    </message>
    <message>
        <source>Save report</source>
        <translation>Save report</translation>
    </message>
    <message>
        <source>Text files (*.txt)</source>
        <translation>Text files (*.txt)</translation>
    </message>
    <message>
        <source>The detector refused the login (error %1).</source>
        <translation>The detector refused the login (error %1).</translation>
    </message>
    <message>
        <source>The detector stopped answering.</source>
        <translation>The detector stopped answering.</translation>
    </message>
    <message>
        <source>The connection to the detector failed: %1</source>
        <translation>The connection to the detector failed: %1</translation>
    </message>
    <message>
        <source>The detector could not be found.</source>
        <translation>The detector could not be found.</translation>
    </message>
    <message>
        <source>The detector could not be opened: %1</source>
        <translation>The detector could not be opened: %1</translation>
    </message>
    <message>
        <source>The update server could not be reached: %1</source>
        <translation>The update server could not be reached: %1</translation>
    </message>
    <message>
        <source>The update server&apos;s answer could not be used: %1</source>
        <translation>The update server&apos;s answer could not be used: %1</translation>
    </message>
    <message>
        <source>The firmware file could not be read: %1</source>
        <translation>The firmware file could not be read: %1</translation>
    </message>
    <message>
        <source>The firmware could not be written to this computer: %1</source>
        <translation>The firmware could not be written to this computer: %1</translation>
    </message>
    <message>
        <source>The detector was disconnected.</source>
        <translation>The detector was disconnected.</translation>
    </message>
    <message>
        <source>After the installation the detector reports another version.</source>
        <translation>After the installation the detector reports another version.</translation>
    </message>
    <message>
        <source>Save report…</source>
        <translation>Save report…</translation>
    </message>
    <message>
        <source>Saves a text file that tells a support person what happened</source>
        <translation>Saves a text file that tells a support person what happened</translation>
    </message>
    <message>
        <source>The update server could not be reached, so only the firmware on this computer was checked.</source>
        <translation>The update server could not be reached, so only the firmware on this computer was checked.</translation>
    </message>
    <message>
        <source>A detector was found but cannot be identified.</source>
        <translation>A detector was found but cannot be identified.</translation>
    </message>
    <message>
        <source>The report could not be saved: %1</source>
        <translation>The report could not be saved: %1</translation>
    </message>
    <message>
        <source>The detector reported error %1 while it was being identified.</source>
        <translation>The detector reported error %1 while it was being identified.</translation>
    </message>
    <message>
        <source>The detector answered unexpectedly while it was being identified.</source>
        <translation>The detector answered unexpectedly while it was being identified.</translation>
    </message>
    <message>
        <source>The detector reported error %1 while reporting its software version.</source>
        <translation>The detector reported error %1 while reporting its software version.</translation>
    </message>
    <message>
        <source>The detector answered unexpectedly while reporting its software version.</source>
        <translation>The detector answered unexpectedly while reporting its software version.</translation>
    </message>
    <message>
        <source>The detector reported error %1 while saving its user settings.</source>
        <translation>The detector reported error %1 while saving its user settings.</translation>
    </message>
    <message>
        <source>The detector answered unexpectedly while saving its user settings.</source>
        <translation>The detector answered unexpectedly while saving its user settings.</translation>
    </message>
    <message>
        <source>The detector reported error %1 while restarting.</source>
        <translation>The detector reported error %1 while restarting.</translation>
    </message>
    <message>
        <source>The detector answered unexpectedly while restarting.</source>
        <translation>The detector answered unexpectedly while restarting.</translation>
    </message>
    <message>
        <source>The detector reported error %1 while receiving the firmware.</source>
        <translation>The detector reported error %1 while receiving the firmware.</translation>
    </message>
    <message>
        <source>The detector answered unexpectedly while receiving the firmware.</source>
        <translation>The detector answered unexpectedly while receiving the firmware.</translation>
    </message>
    <message>
        <source>The detector reported error %1.</source>
        <translation>The detector reported error %1.</translation>
    </message>
    <message>
        <source>The detector answered unexpectedly.</source>
        <translation>The detector answered unexpectedly.</translation>
    </message>
    <message>
        <source>The detector stopped answering while receiving the firmware (at %1%).</source>
        <translation>The detector stopped answering while receiving the firmware (at %1%).</translation>
    </message>
    <message>
        <source>Save a report before you try again: it tells a service centre what went wrong.</source>
        <translation>Save a report before you try again: it tells a service centre what went wrong.</translation>
    </message>
    <message>
        <source>%1 The update continues by itself as soon as the detector answers.</source>
        <extracomment>%1 is why the detector cannot be identified: a whole sentence with its full stop.</extracomment>
        <translation>%1 The update continues by itself as soon as the detector answers.</translation>
    </message>
    <message>
        <source>The detector refused the login.</source>
        <translation>The detector refused the login.</translation>
    </message>
</context>
<context>
    <name>fwup::UserSettingsUpdateDialog</name>
    <message>
        <source>Action Required</source>
        <translation>Action Required</translation>
    </message>
</context>
</TS>
