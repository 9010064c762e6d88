// Linked into the targets that hand arbitrary JSON to Qt's parser straight
// from the harness (no Qt code between the harness and ours).
//
// Qt 5.15's QJsonDocument::fromJson loses the earlier value of a repeated
// member when that value is an array or an object: {"a":[1],"a":[2]} leaks the
// first array. Qt is built without frame pointers, so the only thing of such a
// stack LeakSanitizer sees is the library's name. A leak of ours still shows:
// its stack holds our frames, then the harness, and no Qt frame.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libQt5Core.so\n";
}
