<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>AboutDialog</name>
    <message>
        <source>Credits</source>
        <translation>鸣谢</translation>
    </message>
    <message>
        <source>Licences</source>
        <translation>许可证</translation>
    </message>
    <message>
        <source>Flags</source>
        <translation>国旗图标</translation>
    </message>
</context>
<context>
    <name>ActivityIndicator</name>
    <message>
        <source>Form</source>
        <translation>窗体</translation>
    </message>
</context>
<context>
    <name>Application Name</name>
    <message>
        <source>Quarrow Update Utility</source>
        <translation>Quarrow 更新工具</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Connect a detector to check for updates</source>
        <translation>请连接探测器以检查更新</translation>
    </message>
    <message>
        <source>A detector was found but cannot be opened.</source>
        <translation>已找到探测器，但无法打开。</translation>
    </message>
    <message>
        <source>This user may have no access to it, or another program is using it. The update continues by itself as soon as the detector can be opened.

Help: type “man update-utility” in a terminal. The log file names the reason:
%1</source>
        <translation>当前用户可能没有访问权限，或者有其他程序正在使用它。一旦探测器可以打开，更新将自动继续。

帮助：在终端中输入“man update-utility”。日志文件记录了原因：
%1</translation>
    </message>
    <message>
        <source>Multiple detectors connected.

Connect one detector only to check for updates.</source>
        <translation>检测到多台探测器。

请只连接一台探测器以检查更新。</translation>
    </message>
    <message>
        <source>%1 identified.

Checking for updates...</source>
        <translation>已识别 %1。

正在检查更新……</translation>
    </message>
    <message>
        <source>Your detector is up to date.
</source>
        <translation>您的探测器已是最新版本。
</translation>
    </message>
    <message>
        <source>Current software version: %1</source>
        <translation>当前软件版本：%1</translation>
    </message>
    <message>
        <source>QUIT</source>
        <translation>退出</translation>
    </message>
    <message>
        <source>Updates are available for your detector.</source>
        <translation>您的探测器有可用更新。</translation>
    </message>
    <message>
        <source>New software version: %1</source>
        <translation>新软件版本：%1</translation>
    </message>
    <message>
        <source>INSTALL</source>
        <translation>安装</translation>
    </message>
    <message>
        <source>&lt;b&gt;DOWNLOAD AND INSTALL&lt;/b&gt;</source>
        <translation>&lt;b&gt;下载并安装&lt;/b&gt;</translation>
    </message>
    <message>
        <source>Restore a previous update version.</source>
        <translation>恢复到以前的更新版本。</translation>
    </message>
    <message>
        <source>CANCEL</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Downloading...</source>
        <translation>正在下载……</translation>
    </message>
    <message>
        <source>Download progress (%1%)</source>
        <translation>下载进度（%1%）</translation>
    </message>
    <message>
        <source>Preparing to install...</source>
        <translation>正在准备安装……</translation>
    </message>
    <message>
        <source>Installing...

Do not disconnect or turn off your detector.</source>
        <translation>正在安装……

请勿断开或关闭探测器。</translation>
    </message>
    <message>
        <source>Installation progress (%1%)</source>
        <translation>安装进度（%1%）</translation>
    </message>
    <message>
        <source>Installation complete.

Your detector can now be disconnected.</source>
        <translation>安装完成。

现在可以断开探测器。</translation>
    </message>
    <message>
        <source>Installation failed.</source>
        <translation>安装失败。</translation>
    </message>
    <message>
        <source>The update has not been installed.&lt;br/&gt;
Try again, or contact a &lt;a href=&quot;%1&quot;&gt;&lt;span style=&quot;color:#E1251B;&quot;&gt;Quarrow service centre&lt;/span&gt;&lt;/a&gt; for assistance.</source>
        <translation>更新未安装。&lt;br/&gt;
请重试，或联系&lt;a href=&quot;%1&quot;&gt;&lt;span style=&quot;color:#E1251B;&quot;&gt;Quarrow 服务中心&lt;/span&gt;&lt;/a&gt;寻求帮助。</translation>
    </message>
    <message>
        <source>TRY AGAIN</source>
        <translation>重试</translation>
    </message>
</context>
<context>
    <name>QCoreApplication</name>
    <message>
        <source>&lt;b&gt;DOWNLOAD AND INSTALL&lt;/b&gt; (%L1MB)</source>
        <translation>&lt;b&gt;下载并安装&lt;/b&gt;（%L1&#xa0;MB）</translation>
    </message>
    <message>
        <source>&lt;b&gt;DOWNLOAD AND INSTALL&lt;/b&gt;</source>
        <translation>&lt;b&gt;下载并安装&lt;/b&gt;</translation>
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
        <translation>重试</translation>
    </message>
    <message>
        <source>Ignore</source>
        <translation>忽略</translation>
    </message>
</context>
<context>
    <name>fwup::ActivityIndicator</name>
    <message>
        <source>Please wait</source>
        <translation>请稍候</translation>
    </message>
</context>
<context>
    <name>fwup::MainWindow</name>
    <message>
        <source>INSTALL</source>
        <translation>安装</translation>
    </message>
    <message>
        <source>About %1</source>
        <translation>关于 %1</translation>
    </message>
    <message>
        <source>Firmware files (*.qxb)</source>
        <translation>固件文件 (*.qxb)</translation>
    </message>
    <message>
        <source>All files (*)</source>
        <translation>所有文件 (*)</translation>
    </message>
    <message>
        <source>Add firmware file</source>
        <translation>添加固件文件</translation>
    </message>
    <message>
        <source>More options</source>
        <translation>更多选项</translation>
    </message>
    <message>
        <source>English</source>
        <extracomment>The name of the language of this translation, in that language (&quot;Español&quot;).</extracomment>
        <translation>中文</translation>
    </message>
    <message>
        <source>Choose a language</source>
        <translation>选择语言</translation>
    </message>
    <message>
        <source>Version to restore</source>
        <translation>要恢复的版本</translation>
    </message>
    <message>
        <source>Download progress</source>
        <translation>下载进度</translation>
    </message>
    <message>
        <source>Installation progress</source>
        <translation>安装进度</translation>
    </message>
    <message>
        <source>Add firmware file…</source>
        <translation>添加固件文件…</translation>
    </message>
    <message>
        <source>Save report</source>
        <translation>保存报告</translation>
    </message>
    <message>
        <source>Text files (*.txt)</source>
        <translation>文本文件 (*.txt)</translation>
    </message>
    <message>
        <source>The detector refused the login (error %1).</source>
        <translation>探测器拒绝了登录（错误 %1）。</translation>
    </message>
    <message>
        <source>The detector stopped answering.</source>
        <translation>探测器停止响应。</translation>
    </message>
    <message>
        <source>The connection to the detector failed: %1</source>
        <translation>与探测器的连接失败：%1</translation>
    </message>
    <message>
        <source>The detector could not be found.</source>
        <translation>找不到探测器。</translation>
    </message>
    <message>
        <source>The detector could not be opened: %1</source>
        <translation>无法打开探测器：%1</translation>
    </message>
    <message>
        <source>The update server could not be reached: %1</source>
        <translation>无法连接更新服务器：%1</translation>
    </message>
    <message>
        <source>The update server&apos;s answer could not be used: %1</source>
        <translation>无法使用更新服务器的响应：%1</translation>
    </message>
    <message>
        <source>The firmware file could not be read: %1</source>
        <translation>无法读取固件文件：%1</translation>
    </message>
    <message>
        <source>The firmware could not be written to this computer: %1</source>
        <translation>无法将固件写入本计算机：%1</translation>
    </message>
    <message>
        <source>The detector was disconnected.</source>
        <translation>探测器已断开连接。</translation>
    </message>
    <message>
        <source>After the installation the detector reports another version.</source>
        <translation>安装后，探测器报告的版本不同。</translation>
    </message>
    <message>
        <source>Save report…</source>
        <translation>保存报告…</translation>
    </message>
    <message>
        <source>Saves a text file that tells a support person what happened</source>
        <translation>保存一个文本文件，向技术支持人员说明发生了什么</translation>
    </message>
    <message>
        <source>The update server could not be reached, so only the firmware on this computer was checked.</source>
        <translation>无法连接更新服务器，因此只检查了保存在本计算机上的固件。</translation>
    </message>
    <message>
        <source>A detector was found but cannot be identified.</source>
        <translation>已找到探测器，但无法识别。</translation>
    </message>
    <message>
        <source>The report could not be saved: %1</source>
        <translation>无法保存报告：%1</translation>
    </message>
    <message>
        <source>The detector reported error %1 while it was being identified.</source>
        <translation>探测器在识别过程中报告了错误 %1。</translation>
    </message>
    <message>
        <source>The detector answered unexpectedly while it was being identified.</source>
        <translation>探测器在识别过程中做出了意外的响应。</translation>
    </message>
    <message>
        <source>The detector reported error %1 while reporting its software version.</source>
        <translation>探测器在报告软件版本时报告了错误 %1。</translation>
    </message>
    <message>
        <source>The detector answered unexpectedly while reporting its software version.</source>
        <translation>探测器在报告软件版本时做出了意外的响应。</translation>
    </message>
    <message>
        <source>The detector reported error %1 while saving its user settings.</source>
        <translation>探测器在保存用户设置时报告了错误 %1。</translation>
    </message>
    <message>
        <source>The detector answered unexpectedly while saving its user settings.</source>
        <translation>探测器在保存用户设置时做出了意外的响应。</translation>
    </message>
    <message>
        <source>The detector reported error %1 while restarting.</source>
        <translation>探测器在重新启动时报告了错误 %1。</translation>
    </message>
    <message>
        <source>The detector answered unexpectedly while restarting.</source>
        <translation>探测器在重新启动时做出了意外的响应。</translation>
    </message>
    <message>
        <source>The detector reported error %1 while receiving the firmware.</source>
        <translation>探测器在接收固件时报告了错误 %1。</translation>
    </message>
    <message>
        <source>The detector answered unexpectedly while receiving the firmware.</source>
        <translation>探测器在接收固件时做出了意外的响应。</translation>
    </message>
    <message>
        <source>The detector reported error %1.</source>
        <translation>探测器报告了错误 %1。</translation>
    </message>
    <message>
        <source>The detector answered unexpectedly.</source>
        <translation>探测器做出了意外的响应。</translation>
    </message>
    <message>
        <source>The detector stopped answering while receiving the firmware (at %1%).</source>
        <translation>探测器在接收固件时停止响应（进度 %1%）。</translation>
    </message>
    <message>
        <source>Save a report before you try again: it tells a service centre what went wrong.</source>
        <translation>重试前请先保存报告：它能告诉服务中心出了什么问题。</translation>
    </message>
    <message>
        <source>%1 The update continues by itself as soon as the detector answers.</source>
        <extracomment>%1 is why the detector cannot be identified: a whole sentence with its full stop.</extracomment>
        <translation>%1探测器一旦响应，更新将自动继续。</translation>
    </message>
    <message>
        <source>The detector refused the login.</source>
        <translation>探测器拒绝了登录。</translation>
    </message>
</context>
<context>
    <name>fwup::UserSettingsUpdateDialog</name>
    <message>
        <source>Action Required</source>
        <translation>需要操作</translation>
    </message>
</context>
</TS>
