<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ar_SA">
<context>
    <name>AboutDialog</name>
    <message>
        <source>Credits</source>
        <translation>شكر وتقدير</translation>
    </message>
    <message>
        <source>Licences</source>
        <translation>التراخيص</translation>
    </message>
    <message>
        <source>Flags</source>
        <translation>الأعلام</translation>
    </message>
</context>
<context>
    <name>ActivityIndicator</name>
    <message>
        <source>Form</source>
        <translation>نموذج</translation>
    </message>
</context>
<context>
    <name>Application Name</name>
    <message>
        <source>Quarrow Update Utility</source>
        <translation>أداة تحديث Quarrow</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Connect a detector to check for updates</source>
        <translation>قم بتوصيل جهاز الكشف للتحقق من وجود تحديثات</translation>
    </message>
    <message>
        <source>A detector was found but cannot be opened.</source>
        <translation>تم العثور على جهاز كشف، ولكن تعذّر فتحه.</translation>
    </message>
    <message>
        <source>This user may have no access to it, or another program is using it. The update continues by itself as soon as the detector can be opened.

Help: type “man update-utility” in a terminal. The log file names the reason:
%1</source>
        <translation>قد لا يملك هذا المستخدم صلاحية الوصول إليه، أو قد يكون برنامج آخر يستخدمه. سيتابع التحديث تلقائيًا بمجرد أن يصبح فتح جهاز الكشف ممكنًا.

للمساعدة: اكتب «man update-utility» في الطرفية. يذكر ملف السجل السبب:
%1</translation>
    </message>
    <message>
        <source>Multiple detectors connected.

Connect one detector only to check for updates.</source>
        <translation>تم توصيل أكثر من جهاز كشف.

قم بتوصيل جهاز كشف واحد فقط للتحقق من وجود تحديثات.</translation>
    </message>
    <message>
        <source>%1 identified.

Checking for updates...</source>
        <translation>تم التعرّف على %1.

جارٍ التحقق من وجود تحديثات...</translation>
    </message>
    <message>
        <source>Your detector is up to date.
</source>
        <translation>جهاز الكشف لديك محدَّث.
</translation>
    </message>
    <message>
        <source>Current software version: %1</source>
        <translation>إصدار البرنامج الحالي: %1</translation>
    </message>
    <message>
        <source>QUIT</source>
        <translation>إنهاء</translation>
    </message>
    <message>
        <source>Updates are available for your detector.</source>
        <translation>تتوفر تحديثات لجهاز الكشف لديك.</translation>
    </message>
    <message>
        <source>New software version: %1</source>
        <translation>إصدار البرنامج الجديد: %1</translation>
    </message>
    <message>
        <source>INSTALL</source>
        <translation>تثبيت</translation>
    </message>
    <message>
        <source>&lt;b&gt;DOWNLOAD AND INSTALL&lt;/b&gt;</source>
        <translation>&lt;b&gt;تنزيل وتثبيت&lt;/b&gt;</translation>
    </message>
    <message>
        <source>Restore a previous update version.</source>
        <translation>استعادة إصدار تحديث سابق.</translation>
    </message>
    <message>
        <source>CANCEL</source>
        <translation>إلغاء</translation>
    </message>
    <message>
        <source>Downloading...</source>
        <translation>جارٍ التنزيل...</translation>
    </message>
    <message>
        <source>Download progress (%1%)</source>
        <translation>تقدّم التنزيل (%1%)</translation>
    </message>
    <message>
        <source>Preparing to install...</source>
        <translation>جارٍ التحضير للتثبيت...</translation>
    </message>
    <message>
        <source>Installing...

Do not disconnect or turn off your detector.</source>
        <translation>جارٍ التثبيت...

لا تفصل جهاز الكشف ولا تُطفئه.</translation>
    </message>
    <message>
        <source>Installation progress (%1%)</source>
        <translation>تقدّم التثبيت (%1%)</translation>
    </message>
    <message>
        <source>Installation complete.

Your detector can now be disconnected.</source>
        <translation>اكتمل التثبيت.

يمكنك الآن فصل جهاز الكشف.</translation>
    </message>
    <message>
        <source>Installation failed.</source>
        <translation>فشل التثبيت.</translation>
    </message>
    <message>
        <source>The update has not been installed.&lt;br/&gt;
Try again, or contact a &lt;a href=&quot;%1&quot;&gt;&lt;span style=&quot;color:#E1251B;&quot;&gt;Quarrow service centre&lt;/span&gt;&lt;/a&gt; for assistance.</source>
        <translation>لم يتم تثبيت التحديث.&lt;br/&gt;
حاول مرة أخرى، أو تواصل مع &lt;a href=&quot;%1&quot;&gt;&lt;span style=&quot;color:#E1251B;&quot;&gt;مركز خدمة Quarrow&lt;/span&gt;&lt;/a&gt; للحصول على المساعدة.</translation>
    </message>
    <message>
        <source>TRY AGAIN</source>
        <translation>إعادة المحاولة</translation>
    </message>
</context>
<context>
    <name>QCoreApplication</name>
    <message>
        <source>&lt;b&gt;DOWNLOAD AND INSTALL&lt;/b&gt; (%L1MB)</source>
        <translation>&lt;b&gt;تنزيل وتثبيت&lt;/b&gt; (%L1&#xa0;ميغابايت)</translation>
    </message>
    <message>
        <source>&lt;b&gt;DOWNLOAD AND INSTALL&lt;/b&gt;</source>
        <translation>&lt;b&gt;تنزيل وتثبيت&lt;/b&gt;</translation>
    </message>
</context>
<context>
    <name>QGuiApplication</name>
    <message>
        <source>QT_LAYOUT_DIRECTION</source>
        <translation>RTL</translation>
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
        <translation>إعادة المحاولة</translation>
    </message>
    <message>
        <source>Ignore</source>
        <translation>تجاهل</translation>
    </message>
</context>
<context>
    <name>fwup::ActivityIndicator</name>
    <message>
        <source>Please wait</source>
        <translation>يرجى الانتظار</translation>
    </message>
</context>
<context>
    <name>fwup::MainWindow</name>
    <message>
        <source>INSTALL</source>
        <translation>تثبيت</translation>
    </message>
    <message>
        <source>About %1</source>
        <translation>حول %1</translation>
    </message>
    <message>
        <source>Firmware files (*.qxb)</source>
        <translation>ملفات البرنامج الثابت (*.qxb)</translation>
    </message>
    <message>
        <source>All files (*)</source>
        <translation>كل الملفات (*)</translation>
    </message>
    <message>
        <source>Add firmware file</source>
        <translation>إضافة ملف برنامج ثابت</translation>
    </message>
    <message>
        <source>More options</source>
        <translation>مزيد من الخيارات</translation>
    </message>
    <message>
        <source>English</source>
        <extracomment>The name of the language of this translation, in that language (&quot;Español&quot;).</extracomment>
        <translation>عربي</translation>
    </message>
    <message>
        <source>Choose a language</source>
        <translation>اختر اللغة</translation>
    </message>
    <message>
        <source>Version to restore</source>
        <translation>الإصدار المراد استعادته</translation>
    </message>
    <message>
        <source>Download progress</source>
        <translation>تقدّم التنزيل</translation>
    </message>
    <message>
        <source>Installation progress</source>
        <translation>تقدّم التثبيت</translation>
    </message>
    <message>
        <source>Add firmware file…</source>
        <translation>إضافة ملف برنامج ثابت…</translation>
    </message>
    <message>
        <source>Save report</source>
        <translation>حفظ التقرير</translation>
    </message>
    <message>
        <source>Text files (*.txt)</source>
        <translation>ملفات نصية (*.txt)</translation>
    </message>
    <message>
        <source>The detector refused the login (error %1).</source>
        <translation>رفض جهاز الكشف تسجيل الدخول (الخطأ %1).</translation>
    </message>
    <message>
        <source>The detector stopped answering.</source>
        <translation>توقف جهاز الكشف عن الاستجابة.</translation>
    </message>
    <message>
        <source>The connection to the detector failed: %1</source>
        <translation>فشل الاتصال بجهاز الكشف: %1</translation>
    </message>
    <message>
        <source>The detector could not be found.</source>
        <translation>تعذّر العثور على جهاز الكشف.</translation>
    </message>
    <message>
        <source>The detector could not be opened: %1</source>
        <translation>تعذّر فتح جهاز الكشف: %1</translation>
    </message>
    <message>
        <source>The update server could not be reached: %1</source>
        <translation>تعذّر الوصول إلى خادم التحديثات: %1</translation>
    </message>
    <message>
        <source>The update server&apos;s answer could not be used: %1</source>
        <translation>تعذّر استخدام ردّ خادم التحديثات: %1</translation>
    </message>
    <message>
        <source>The firmware file could not be read: %1</source>
        <translation>تعذّرت قراءة ملف البرنامج الثابت: %1</translation>
    </message>
    <message>
        <source>The firmware could not be written to this computer: %1</source>
        <translation>تعذّرت كتابة البرنامج الثابت على هذا الحاسوب: %1</translation>
    </message>
    <message>
        <source>The detector was disconnected.</source>
        <translation>تم فصل جهاز الكشف.</translation>
    </message>
    <message>
        <source>After the installation the detector reports another version.</source>
        <translation>بعد التثبيت، يُبلغ جهاز الكشف عن إصدار مختلف.</translation>
    </message>
    <message>
        <source>Save report…</source>
        <translation>حفظ التقرير…</translation>
    </message>
    <message>
        <source>Saves a text file that tells a support person what happened</source>
        <translation>يحفظ ملفًا نصيًا يوضح لفريق الدعم ما حدث</translation>
    </message>
    <message>
        <source>The update server could not be reached, so only the firmware on this computer was checked.</source>
        <translation>تعذّر الوصول إلى خادم التحديثات، لذا تم التحقق من البرنامج الثابت المحفوظ على هذا الحاسوب فقط.</translation>
    </message>
    <message>
        <source>A detector was found but cannot be identified.</source>
        <translation>تم العثور على جهاز كشف، ولكن تعذّر التعرّف عليه.</translation>
    </message>
    <message>
        <source>The report could not be saved: %1</source>
        <translation>تعذّر حفظ التقرير: %1</translation>
    </message>
    <message>
        <source>The detector reported error %1 while it was being identified.</source>
        <translation>أبلغ جهاز الكشف عن الخطأ %1 أثناء التعرّف عليه.</translation>
    </message>
    <message>
        <source>The detector answered unexpectedly while it was being identified.</source>
        <translation>استجاب جهاز الكشف بشكل غير متوقع أثناء التعرّف عليه.</translation>
    </message>
    <message>
        <source>The detector reported error %1 while reporting its software version.</source>
        <translation>أبلغ جهاز الكشف عن الخطأ %1 أثناء الإبلاغ عن إصدار برنامجه.</translation>
    </message>
    <message>
        <source>The detector answered unexpectedly while reporting its software version.</source>
        <translation>استجاب جهاز الكشف بشكل غير متوقع أثناء الإبلاغ عن إصدار برنامجه.</translation>
    </message>
    <message>
        <source>The detector reported error %1 while saving its user settings.</source>
        <translation>أبلغ جهاز الكشف عن الخطأ %1 أثناء حفظ إعدادات المستخدم.</translation>
    </message>
    <message>
        <source>The detector answered unexpectedly while saving its user settings.</source>
        <translation>استجاب جهاز الكشف بشكل غير متوقع أثناء حفظ إعدادات المستخدم.</translation>
    </message>
    <message>
        <source>The detector reported error %1 while restarting.</source>
        <translation>أبلغ جهاز الكشف عن الخطأ %1 أثناء إعادة تشغيله.</translation>
    </message>
    <message>
        <source>The detector answered unexpectedly while restarting.</source>
        <translation>استجاب جهاز الكشف بشكل غير متوقع أثناء إعادة تشغيله.</translation>
    </message>
    <message>
        <source>The detector reported error %1 while receiving the firmware.</source>
        <translation>أبلغ جهاز الكشف عن الخطأ %1 أثناء استلام البرنامج الثابت.</translation>
    </message>
    <message>
        <source>The detector answered unexpectedly while receiving the firmware.</source>
        <translation>استجاب جهاز الكشف بشكل غير متوقع أثناء استلام البرنامج الثابت.</translation>
    </message>
    <message>
        <source>The detector reported error %1.</source>
        <translation>أبلغ جهاز الكشف عن الخطأ %1.</translation>
    </message>
    <message>
        <source>The detector answered unexpectedly.</source>
        <translation>استجاب جهاز الكشف بشكل غير متوقع.</translation>
    </message>
    <message>
        <source>The detector stopped answering while receiving the firmware (at %1%).</source>
        <translation>توقف جهاز الكشف عن الاستجابة أثناء استلام البرنامج الثابت (عند %1%).</translation>
    </message>
    <message>
        <source>Save a report before you try again: it tells a service centre what went wrong.</source>
        <translation>احفظ تقريرًا قبل إعادة المحاولة: فهو يوضح لمركز الخدمة ما الذي حدث.</translation>
    </message>
    <message>
        <source>%1 The update continues by itself as soon as the detector answers.</source>
        <extracomment>%1 is why the detector cannot be identified: a whole sentence with its full stop.</extracomment>
        <translation>%1 سيستمر التحديث تلقائيًا بمجرد أن يستجيب جهاز الكشف.</translation>
    </message>
    <message>
        <source>The detector refused the login.</source>
        <translation>رفض جهاز الكشف تسجيل الدخول.</translation>
    </message>
</context>
<context>
    <name>fwup::UserSettingsUpdateDialog</name>
    <message>
        <source>Action Required</source>
        <translation>مطلوب إجراء</translation>
    </message>
</context>
</TS>
