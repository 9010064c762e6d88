// What the qxbtool commands share: the two errors that set the
// exit status, the option names and the family file. Each command, its
// options and its run, lives in cmd_<command>.cpp.
#pragma once

#include "fwup/zenthra/zenthra_family_description.h"
#include "keys/family_file.h"
#include "qorv/qxbv3/headers.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QTextStream>

#include <optional>

namespace qxbtool {

// The models and their blocks and key ids come from the family description.
using Model = fwup::zenthra::Model;

QString block_id_text(const qorv::qxbv3::BlockId& id);

// The command failed (exit status 1).
struct Failure
{
    QString text;
};

// The command line or the set-up (family file) is wrong (exit status 2).
struct UsageError
{
    QString text;
};

inline const QString kFamily = QStringLiteral("family");
inline const QString kModel = QStringLiteral("model");
inline const QString kKeySet = QStringLiteral("key-set");
inline const QString kFirmwareVersion = QStringLiteral("firmware-version");
inline const QString kHwMask = QStringLiteral("hw-mask");
inline const QString kImage = QStringLiteral("image");
inline const QString kTestImage = QStringLiteral("test-image");
inline const QString kBlock = QStringLiteral("block");
inline const QString kIndex = QStringLiteral("index");
inline const QString kOutput = QStringLiteral("output");

inline const QCommandLineOption
    kFamilyOption(kFamily,
                  QStringLiteral("Device-family file (JSON); default: "
                                 "$ZENTHRA_FAMILY_FILE, else the values compiled in."),
                  QStringLiteral("F"));
inline const QCommandLineOption kOutputOption({QStringLiteral("o"), kOutput},
                                              QStringLiteral("Output file."),
                                              QStringLiteral("OUT"));

// The family file --family or ZENTHRA_FAMILY_FILE names, else the values
// compiled in (the four model keys and the responder texts). A named file
// that cannot be used is a usage error when required, and no family otherwise.
std::optional<zenthra_family::FamilyFile> load_family(const QCommandLineParser& parser,
                                                      bool required);

void inspect_options(QCommandLineParser& parser);
int run_inspect(QCommandLineParser& parser, QTextStream& out, QTextStream& err);
void make_options(QCommandLineParser& parser);
int run_make(QCommandLineParser& parser, QTextStream& out, QTextStream& err);
void extract_options(QCommandLineParser& parser);
int run_extract(QCommandLineParser& parser, QTextStream& out, QTextStream& err);

} // namespace qxbtool
