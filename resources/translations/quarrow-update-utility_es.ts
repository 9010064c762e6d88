<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es_ES">
<context>
    <name>AboutDialog</name>
    <message>
        <source>Credits</source>
        <translation>Créditos</translation>
    </message>
    <message>
        <source>Licences</source>
        <translation>Licencias</translation>
    </message>
    <message>
        <source>Flags</source>
        <translation>Banderas</translation>
    </message>
</context>
<context>
    <name>ActivityIndicator</name>
    <message>
        <source>Form</source>
        <translation>Formulario</translation>
    </message>
</context>
<context>
    <name>Application Name</name>
    <message>
        <source>Quarrow Update Utility</source>
        <translation>Utilidad de actualización Quarrow</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Connect a detector to check for updates</source>
        <translation>Conecte un detector para buscar actualizaciones</translation>
    </message>
    <message>
        <source>A detector was found but cannot be opened.</source>
        <translation>Se ha encontrado un detector, pero no se puede abrir.</translation>
    </message>
    <message>
        <source>This user may have no access to it, or another program is using it. The update continues by itself as soon as the detector can be opened.

Help: type “man update-utility” in a terminal. The log file names the reason:
%1</source>
        <translation>Es posible que este usuario no tenga acceso a él o que otro programa lo esté usando. La actualización continuará por sí sola en cuanto se pueda abrir el detector.

Ayuda: escriba «man update-utility» en un terminal. El archivo de registro indica el motivo:
%1</translation>
    </message>
    <message>
        <source>Multiple detectors connected.

Connect one detector only to check for updates.</source>
        <translation>Hay varios detectores conectados.

Conecte un solo detector para buscar actualizaciones.</translation>
    </message>
    <message>
        <source>%1 identified.

Checking for updates...</source>
        <translation>%1 identificado.

Buscando actualizaciones...</translation>
    </message>
    <message>
        <source>Your detector is up to date.
</source>
        <translation>Su detector está actualizado.
</translation>
    </message>
    <message>
        <source>Current software version: %1</source>
        <translation>Versión actual del software: %1</translation>
    </message>
    <message>
        <source>QUIT</source>
        <translation>SALIR</translation>
    </message>
    <message>
        <source>Updates are available for your detector.</source>
        <translation>Hay actualizaciones disponibles para su detector.</translation>
    </message>
    <message>
        <source>New software version: %1</source>
        <translation>Nueva versión del software: %1</translation>
    </message>
    <message>
        <source>INSTALL</source>
        <translation>INSTALAR</translation>
    </message>
    <message>
        <source>&lt;b&gt;DOWNLOAD AND INSTALL&lt;/b&gt;</source>
        <translation>&lt;b&gt;DESCARGAR E INSTALAR&lt;/b&gt;</translation>
    </message>
    <message>
        <source>Restore a previous update version.</source>
        <translation>Restaurar una versión anterior.</translation>
    </message>
    <message>
        <source>CANCEL</source>
        <translation>CANCELAR</translation>
    </message>
    <message>
        <source>Downloading...</source>
        <translation>Descargando...</translation>
    </message>
    <message>
        <source>Download progress (%1%)</source>
        <translation>Progreso de la descarga (%1&#xa0;%)</translation>
    </message>
    <message>
        <source>Preparing to install...</source>
        <translation>Preparando la instalación...</translation>
    </message>
    <message>
        <source>Installing...

Do not disconnect or turn off your detector.</source>
        <translation>Instalando...

No desconecte ni apague su detector.</translation>
    </message>
    <message>
        <source>Installation progress (%1%)</source>
        <translation>Progreso de la instalación (%1&#xa0;%)</translation>
    </message>
    <message>
        <source>Installation complete.

Your detector can now be disconnected.</source>
        <translation>Instalación completada.

Ya puede desconectar su detector.</translation>
    </message>
    <message>
        <source>Installation failed.</source>
        <translation>La instalación ha fallado.</translation>
    </message>
    <message>
        <source>The update has not been installed.&lt;br/&gt;
Try again, or contact a &lt;a href=&quot;%1&quot;&gt;&lt;span style=&quot;color:#E1251B;&quot;&gt;Quarrow service centre&lt;/span&gt;&lt;/a&gt; for assistance.</source>
        <translation>La actualización no se ha instalado.&lt;br/&gt;
Vuelva a intentarlo o pida ayuda al &lt;a href=&quot;%1&quot;&gt;&lt;span style=&quot;color:#E1251B;&quot;&gt;servicio técnico de Quarrow&lt;/span&gt;&lt;/a&gt;.</translation>
    </message>
    <message>
        <source>TRY AGAIN</source>
        <translation>REINTENTAR</translation>
    </message>
</context>
<context>
    <name>QCoreApplication</name>
    <message>
        <source>&lt;b&gt;DOWNLOAD AND INSTALL&lt;/b&gt; (%L1MB)</source>
        <translation>&lt;b&gt;DESCARGAR E INSTALAR&lt;/b&gt; (%L1&#xa0;MB)</translation>
    </message>
    <message>
        <source>&lt;b&gt;DOWNLOAD AND INSTALL&lt;/b&gt;</source>
        <translation>&lt;b&gt;DESCARGAR E INSTALAR&lt;/b&gt;</translation>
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
        <translation>Reintentar</translation>
    </message>
    <message>
        <source>Ignore</source>
        <translation>Ignorar</translation>
    </message>
</context>
<context>
    <name>fwup::ActivityIndicator</name>
    <message>
        <source>Please wait</source>
        <translation>Espere, por favor</translation>
    </message>
</context>
<context>
    <name>fwup::MainWindow</name>
    <message>
        <source>INSTALL</source>
        <translation>INSTALAR</translation>
    </message>
    <message>
        <source>About %1</source>
        <translation>Acerca de %1</translation>
    </message>
    <message>
        <source>Firmware files (*.qxb)</source>
        <translation>Archivos de firmware (*.qxb)</translation>
    </message>
    <message>
        <source>All files (*)</source>
        <translation>Todos los archivos (*)</translation>
    </message>
    <message>
        <source>Add firmware file</source>
        <translation>Añadir archivo de firmware</translation>
    </message>
    <message>
        <source>More options</source>
        <translation>Más opciones</translation>
    </message>
    <message>
        <source>English</source>
        <extracomment>The name of the language of this translation, in that language (&quot;Español&quot;).</extracomment>
        <translation>Español</translation>
    </message>
    <message>
        <source>Choose a language</source>
        <translation>Elija el idioma</translation>
    </message>
    <message>
        <source>Version to restore</source>
        <translation>Versión que restaurar</translation>
    </message>
    <message>
        <source>Download progress</source>
        <translation>Progreso de la descarga</translation>
    </message>
    <message>
        <source>Installation progress</source>
        <translation>Progreso de la instalación</translation>
    </message>
    <message>
        <source>Add firmware file…</source>
        <translation>Añadir archivo de firmware…</translation>
    </message>
    <message>
        <source>Save report</source>
        <translation>Guardar informe</translation>
    </message>
    <message>
        <source>Text files (*.txt)</source>
        <translation>Archivos de texto (*.txt)</translation>
    </message>
    <message>
        <source>The detector refused the login (error %1).</source>
        <translation>El detector ha rechazado el inicio de sesión (error %1).</translation>
    </message>
    <message>
        <source>The detector stopped answering.</source>
        <translation>El detector ha dejado de responder.</translation>
    </message>
    <message>
        <source>The connection to the detector failed: %1</source>
        <translation>La conexión con el detector ha fallado: %1</translation>
    </message>
    <message>
        <source>The detector could not be found.</source>
        <translation>No se ha encontrado el detector.</translation>
    </message>
    <message>
        <source>The detector could not be opened: %1</source>
        <translation>No se ha podido abrir el detector: %1</translation>
    </message>
    <message>
        <source>The update server could not be reached: %1</source>
        <translation>No se ha podido contactar con el servidor de actualizaciones: %1</translation>
    </message>
    <message>
        <source>The update server&apos;s answer could not be used: %1</source>
        <translation>No se ha podido utilizar la respuesta del servidor de actualizaciones: %1</translation>
    </message>
    <message>
        <source>The firmware file could not be read: %1</source>
        <translation>No se ha podido leer el archivo de firmware: %1</translation>
    </message>
    <message>
        <source>The firmware could not be written to this computer: %1</source>
        <translation>No se ha podido escribir el firmware en este ordenador: %1</translation>
    </message>
    <message>
        <source>The detector was disconnected.</source>
        <translation>El detector se ha desconectado.</translation>
    </message>
    <message>
        <source>After the installation the detector reports another version.</source>
        <translation>Tras la instalación, el detector indica otra versión.</translation>
    </message>
    <message>
        <source>Save report…</source>
        <translation>Guardar informe…</translation>
    </message>
    <message>
        <source>Saves a text file that tells a support person what happened</source>
        <translation>Guarda un archivo de texto que explica al servicio técnico lo que ha ocurrido</translation>
    </message>
    <message>
        <source>The update server could not be reached, so only the firmware on this computer was checked.</source>
        <translation>No se ha podido contactar con el servidor de actualizaciones; solo se ha comprobado el firmware guardado en este ordenador.</translation>
    </message>
    <message>
        <source>A detector was found but cannot be identified.</source>
        <translation>Se ha encontrado un detector, pero no se puede identificar.</translation>
    </message>
    <message>
        <source>The report could not be saved: %1</source>
        <translation>No se ha podido guardar el informe: %1</translation>
    </message>
    <message>
        <source>The detector reported error %1 while it was being identified.</source>
        <translation>El detector ha informado del error %1 durante su identificación.</translation>
    </message>
    <message>
        <source>The detector answered unexpectedly while it was being identified.</source>
        <translation>El detector ha respondido de forma inesperada durante su identificación.</translation>
    </message>
    <message>
        <source>The detector reported error %1 while reporting its software version.</source>
        <translation>El detector ha informado del error %1 al indicar su versión del software.</translation>
    </message>
    <message>
        <source>The detector answered unexpectedly while reporting its software version.</source>
        <translation>El detector ha respondido de forma inesperada al indicar su versión del software.</translation>
    </message>
    <message>
        <source>The detector reported error %1 while saving its user settings.</source>
        <translation>El detector ha informado del error %1 al guardar sus ajustes de usuario.</translation>
    </message>
    <message>
        <source>The detector answered unexpectedly while saving its user settings.</source>
        <translation>El detector ha respondido de forma inesperada al guardar sus ajustes de usuario.</translation>
    </message>
    <message>
        <source>The detector reported error %1 while restarting.</source>
        <translation>El detector ha informado del error %1 al reiniciarse.</translation>
    </message>
    <message>
        <source>The detector answered unexpectedly while restarting.</source>
        <translation>El detector ha respondido de forma inesperada al reiniciarse.</translation>
    </message>
    <message>
        <source>The detector reported error %1 while receiving the firmware.</source>
        <translation>El detector ha informado del error %1 mientras recibía el firmware.</translation>
    </message>
    <message>
        <source>The detector answered unexpectedly while receiving the firmware.</source>
        <translation>El detector ha respondido de forma inesperada mientras recibía el firmware.</translation>
    </message>
    <message>
        <source>The detector reported error %1.</source>
        <translation>El detector ha informado del error %1.</translation>
    </message>
    <message>
        <source>The detector answered unexpectedly.</source>
        <translation>El detector ha respondido de forma inesperada.</translation>
    </message>
    <message>
        <source>The detector stopped answering while receiving the firmware (at %1%).</source>
        <translation>El detector ha dejado de responder mientras recibía el firmware (al %1&#xa0;%).</translation>
    </message>
    <message>
        <source>Save a report before you try again: it tells a service centre what went wrong.</source>
        <translation>Guarde un informe antes de volver a intentarlo: explica al servicio técnico qué ha fallado.</translation>
    </message>
    <message>
        <source>%1 The update continues by itself as soon as the detector answers.</source>
        <extracomment>%1 is why the detector cannot be identified: a whole sentence with its full stop.</extracomment>
        <translation>%1 La actualización continuará por sí sola en cuanto el detector responda.</translation>
    </message>
    <message>
        <source>The detector refused the login.</source>
        <translation>El detector ha rechazado el inicio de sesión.</translation>
    </message>
</context>
<context>
    <name>fwup::UserSettingsUpdateDialog</name>
    <message>
        <source>Action Required</source>
        <translation>Acción necesaria</translation>
    </message>
</context>
</TS>
