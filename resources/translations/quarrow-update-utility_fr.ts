<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr_FR">
<context>
    <name>AboutDialog</name>
    <message>
        <source>Credits</source>
        <translation>Crédits</translation>
    </message>
    <message>
        <source>Licences</source>
        <translation>Licences</translation>
    </message>
    <message>
        <source>Flags</source>
        <translation>Drapeaux</translation>
    </message>
</context>
<context>
    <name>ActivityIndicator</name>
    <message>
        <source>Form</source>
        <translation>Formulaire</translation>
    </message>
</context>
<context>
    <name>Application Name</name>
    <message>
        <source>Quarrow Update Utility</source>
        <translation>Utilitaire de mise à jour Quarrow</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Connect a detector to check for updates</source>
        <translation>Connectez un détecteur pour rechercher des mises à&#xa0;jour</translation>
    </message>
    <message>
        <source>A detector was found but cannot be opened.</source>
        <translation>Un détecteur a été trouvé, mais il ne peut pas être ouvert.</translation>
    </message>
    <message>
        <source>This user may have no access to it, or another program is using it. The update continues by itself as soon as the detector can be opened.

Help: type “man update-utility” in a terminal. The log file names the reason:
%1</source>
        <translation>Cet utilisateur n’y a peut-être pas accès, ou un autre programme l’utilise. La mise à jour reprend d’elle-même dès que le détecteur peut être ouvert.

Aide&#xa0;: tapez «&#xa0;man update-utility&#xa0;» dans un terminal. Le fichier journal indique la cause&#xa0;:
%1</translation>
    </message>
    <message>
        <source>Multiple detectors connected.

Connect one detector only to check for updates.</source>
        <translation>Plusieurs détecteurs sont connectés.

Connectez un seul détecteur pour rechercher des mises à&#xa0;jour.</translation>
    </message>
    <message>
        <source>%1 identified.

Checking for updates...</source>
        <translation>%1 identifié.

Recherche de mises à jour...</translation>
    </message>
    <message>
        <source>Your detector is up to date.
</source>
        <translation>Votre détecteur est à jour.
</translation>
    </message>
    <message>
        <source>Current software version: %1</source>
        <translation>Version actuelle du logiciel&#xa0;: %1</translation>
    </message>
    <message>
        <source>QUIT</source>
        <translation>QUITTER</translation>
    </message>
    <message>
        <source>Updates are available for your detector.</source>
        <translation>Des mises à jour sont disponibles pour votre détecteur.</translation>
    </message>
    <message>
        <source>New software version: %1</source>
        <translation>Nouvelle version du logiciel&#xa0;: %1</translation>
    </message>
    <message>
        <source>INSTALL</source>
        <translation>INSTALLER</translation>
    </message>
    <message>
        <source>&lt;b&gt;DOWNLOAD AND INSTALL&lt;/b&gt;</source>
        <translation>&lt;b&gt;TÉLÉCHARGER ET INSTALLER&lt;/b&gt;</translation>
    </message>
    <message>
        <source>Restore a previous update version.</source>
        <translation>Restaurer une version précédente.</translation>
    </message>
    <message>
        <source>CANCEL</source>
        <translation>ANNULER</translation>
    </message>
    <message>
        <source>Downloading...</source>
        <translation>Téléchargement...</translation>
    </message>
    <message>
        <source>Download progress (%1%)</source>
        <translation>Progression du téléchargement (%1&#xa0;%)</translation>
    </message>
    <message>
        <source>Preparing to install...</source>
        <translation>Préparation de l’installation...</translation>
    </message>
    <message>
        <source>Installing...

Do not disconnect or turn off your detector.</source>
        <translation>Installation en cours...

Ne débranchez pas et n’éteignez pas votre détecteur.</translation>
    </message>
    <message>
        <source>Installation progress (%1%)</source>
        <translation>Progression de l’installation (%1&#xa0;%)</translation>
    </message>
    <message>
        <source>Installation complete.

Your detector can now be disconnected.</source>
        <translation>Installation terminée.

Vous pouvez maintenant débrancher votre détecteur.</translation>
    </message>
    <message>
        <source>Installation failed.</source>
        <translation>Échec de l’installation.</translation>
    </message>
    <message>
        <source>The update has not been installed.&lt;br/&gt;
Try again, or contact a &lt;a href=&quot;%1&quot;&gt;&lt;span style=&quot;color:#E1251B;&quot;&gt;Quarrow service centre&lt;/span&gt;&lt;/a&gt; for assistance.</source>
        <translation>La mise à jour n’a pas été installée.&lt;br/&gt;
Réessayez ou contactez le &lt;a href=&quot;%1&quot;&gt;&lt;span style=&quot;color:#E1251B;&quot;&gt;service après-vente Quarrow&lt;/span&gt;&lt;/a&gt; pour obtenir de l’aide.</translation>
    </message>
    <message>
        <source>TRY AGAIN</source>
        <translation>RÉESSAYER</translation>
    </message>
</context>
<context>
    <name>QCoreApplication</name>
    <message>
        <source>&lt;b&gt;DOWNLOAD AND INSTALL&lt;/b&gt; (%L1MB)</source>
        <translation>&lt;b&gt;TÉLÉCHARGER ET INSTALLER&lt;/b&gt; (%L1&#xa0;Mo)</translation>
    </message>
    <message>
        <source>&lt;b&gt;DOWNLOAD AND INSTALL&lt;/b&gt;</source>
        <translation>&lt;b&gt;TÉLÉCHARGER ET INSTALLER&lt;/b&gt;</translation>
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
        <translation>Réessayer</translation>
    </message>
    <message>
        <source>Ignore</source>
        <translation>Ignorer</translation>
    </message>
</context>
<context>
    <name>fwup::ActivityIndicator</name>
    <message>
        <source>Please wait</source>
        <translation>Veuillez patienter</translation>
    </message>
</context>
<context>
    <name>fwup::MainWindow</name>
    <message>
        <source>INSTALL</source>
        <translation>INSTALLER</translation>
    </message>
    <message>
        <source>About %1</source>
        <translation>À propos de %1</translation>
    </message>
    <message>
        <source>Firmware files (*.qxb)</source>
        <translation>Fichiers de micrologiciel (*.qxb)</translation>
    </message>
    <message>
        <source>All files (*)</source>
        <translation>Tous les fichiers (*)</translation>
    </message>
    <message>
        <source>Add firmware file</source>
        <translation>Ajouter un fichier de micrologiciel</translation>
    </message>
    <message>
        <source>More options</source>
        <translation>Plus d’options</translation>
    </message>
    <message>
        <source>English</source>
        <extracomment>The name of the language of this translation, in that language (&quot;Español&quot;).</extracomment>
        <translation>Français</translation>
    </message>
    <message>
        <source>Choose a language</source>
        <translation>Choisissez la langue</translation>
    </message>
    <message>
        <source>Version to restore</source>
        <translation>Version à restaurer</translation>
    </message>
    <message>
        <source>Download progress</source>
        <translation>Progression du téléchargement</translation>
    </message>
    <message>
        <source>Installation progress</source>
        <translation>Progression de l’installation</translation>
    </message>
    <message>
        <source>Add firmware file…</source>
        <translation>Ajouter un fichier de micrologiciel…</translation>
    </message>
    <message>
        <source>Save report</source>
        <translation>Enregistrer le rapport</translation>
    </message>
    <message>
        <source>Text files (*.txt)</source>
        <translation>Fichiers texte (*.txt)</translation>
    </message>
    <message>
        <source>The detector refused the login (error %1).</source>
        <translation>Le détecteur a refusé l’authentification (erreur %1).</translation>
    </message>
    <message>
        <source>The detector stopped answering.</source>
        <translation>Le détecteur a cessé de répondre.</translation>
    </message>
    <message>
        <source>The connection to the detector failed: %1</source>
        <translation>La connexion au détecteur a échoué&#xa0;: %1</translation>
    </message>
    <message>
        <source>The detector could not be found.</source>
        <translation>Le détecteur est introuvable.</translation>
    </message>
    <message>
        <source>The detector could not be opened: %1</source>
        <translation>Le détecteur n’a pas pu être ouvert&#xa0;: %1</translation>
    </message>
    <message>
        <source>The update server could not be reached: %1</source>
        <translation>Le serveur de mises à jour est injoignable&#xa0;: %1</translation>
    </message>
    <message>
        <source>The update server&apos;s answer could not be used: %1</source>
        <translation>La réponse du serveur de mises à jour est inutilisable&#xa0;: %1</translation>
    </message>
    <message>
        <source>The firmware file could not be read: %1</source>
        <translation>Le fichier de micrologiciel n’a pas pu être lu&#xa0;: %1</translation>
    </message>
    <message>
        <source>The firmware could not be written to this computer: %1</source>
        <translation>Le micrologiciel n’a pas pu être écrit sur cet ordinateur&#xa0;: %1</translation>
    </message>
    <message>
        <source>The detector was disconnected.</source>
        <translation>Le détecteur a été déconnecté.</translation>
    </message>
    <message>
        <source>After the installation the detector reports another version.</source>
        <translation>Après l’installation, le détecteur indique une autre version.</translation>
    </message>
    <message>
        <source>Save report…</source>
        <translation>Enregistrer le rapport…</translation>
    </message>
    <message>
        <source>Saves a text file that tells a support person what happened</source>
        <translation>Enregistre un fichier texte qui explique au service d’assistance ce qui s’est passé</translation>
    </message>
    <message>
        <source>The update server could not be reached, so only the firmware on this computer was checked.</source>
        <translation>Le serveur de mises à jour est injoignable&#xa0;; seul le micrologiciel enregistré sur cet ordinateur a été vérifié.</translation>
    </message>
    <message>
        <source>A detector was found but cannot be identified.</source>
        <translation>Un détecteur a été trouvé, mais il ne peut pas être identifié.</translation>
    </message>
    <message>
        <source>The report could not be saved: %1</source>
        <translation>Le rapport n’a pas pu être enregistré&#xa0;: %1</translation>
    </message>
    <message>
        <source>The detector reported error %1 while it was being identified.</source>
        <translation>Le détecteur a signalé l’erreur %1 pendant son identification.</translation>
    </message>
    <message>
        <source>The detector answered unexpectedly while it was being identified.</source>
        <translation>Le détecteur a répondu de façon inattendue pendant son identification.</translation>
    </message>
    <message>
        <source>The detector reported error %1 while reporting its software version.</source>
        <translation>Le détecteur a signalé l’erreur %1 lors de la lecture de sa version du logiciel.</translation>
    </message>
    <message>
        <source>The detector answered unexpectedly while reporting its software version.</source>
        <translation>Le détecteur a répondu de façon inattendue lors de la lecture de sa version du logiciel.</translation>
    </message>
    <message>
        <source>The detector reported error %1 while saving its user settings.</source>
        <translation>Le détecteur a signalé l’erreur %1 pendant l’enregistrement de ses réglages utilisateur.</translation>
    </message>
    <message>
        <source>The detector answered unexpectedly while saving its user settings.</source>
        <translation>Le détecteur a répondu de façon inattendue pendant l’enregistrement de ses réglages utilisateur.</translation>
    </message>
    <message>
        <source>The detector reported error %1 while restarting.</source>
        <translation>Le détecteur a signalé l’erreur %1 pendant son redémarrage.</translation>
    </message>
    <message>
        <source>The detector answered unexpectedly while restarting.</source>
        <translation>Le détecteur a répondu de façon inattendue pendant son redémarrage.</translation>
    </message>
    <message>
        <source>The detector reported error %1 while receiving the firmware.</source>
        <translation>Le détecteur a signalé l’erreur %1 pendant la réception du micrologiciel.</translation>
    </message>
    <message>
        <source>The detector answered unexpectedly while receiving the firmware.</source>
        <translation>Le détecteur a répondu de façon inattendue pendant la réception du micrologiciel.</translation>
    </message>
    <message>
        <source>The detector reported error %1.</source>
        <translation>Le détecteur a signalé l’erreur %1.</translation>
    </message>
    <message>
        <source>The detector answered unexpectedly.</source>
        <translation>Le détecteur a répondu de façon inattendue.</translation>
    </message>
    <message>
        <source>The detector stopped answering while receiving the firmware (at %1%).</source>
        <translation>Le détecteur a cessé de répondre pendant la réception du micrologiciel (à %1&#xa0;%).</translation>
    </message>
    <message>
        <source>Save a report before you try again: it tells a service centre what went wrong.</source>
        <translation>Enregistrez un rapport avant de réessayer&#xa0;: il indique au service après-vente ce qui s’est mal passé.</translation>
    </message>
    <message>
        <source>%1 The update continues by itself as soon as the detector answers.</source>
        <extracomment>%1 is why the detector cannot be identified: a whole sentence with its full stop.</extracomment>
        <translation>%1 La mise à jour reprendra d’elle-même dès que le détecteur répondra.</translation>
    </message>
    <message>
        <source>The detector refused the login.</source>
        <translation>Le détecteur a refusé l’authentification.</translation>
    </message>
</context>
<context>
    <name>fwup::UserSettingsUpdateDialog</name>
    <message>
        <source>Action Required</source>
        <translation>Action requise</translation>
    </message>
</context>
</TS>
