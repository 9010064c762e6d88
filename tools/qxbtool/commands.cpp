/*
 * Picks the command named by the first argument and runs it with a parser of its own. The table
 * COMMANDS ties a name to its help texts, its option setup and its handler, so the same entries
 * serve both lookup and the program's help. A handler either returns an exit code or throws, and
 * run turns UsageError into a usage message and the other exceptions into one line on err with the
 * failure code. Two further functions serve callers that need a printable block id or the family
 * data, compiled in or read from a file.
 */
#include "tools/qxbtool/commands.h"

#include "tools/command-line/subcommands.h"
#include "tools/qxbtool/command_support.h"

#include "fwup/zenthra/key_provider.h"
#include "keys/zenthra_family.h"

namespace qxbtool {

using namespace qorv::qxbv3;

// Gives one character for each id byte, so control bytes cannot reach the terminal. Different ids
// can yield the same text, since 0x00 and 0xFF both become a dot: use it for display, not for
// comparing ids.
QString block_id_text(const BlockId& id)
{
    QString text;
    for (uint8_t c : id)
        text += (c >= 0x20 && c < 0x7F) ? QChar(c) : QChar('.');
    return text;
}

// Fills the same structure that a family file is loaded into, so callers need not know the source.
// The keys of all models go into one table indexed by key id.
zenthra_family::FamilyFile compiled_in_family()
{
    zenthra_family::FamilyFile family;
    family.vendorId = zenthra_family::vendor_id();
    family.productIds = zenthra_family::discovery_product_ids();
    family.otherProductIds = zenthra_family::other_product_ids();
    auto& keys = fwup::corvane_obfuscated_key_provider();
    for (const Model& model : fwup::zenthra::MODELS)
        for (unsigned keyId : {model.firstKeyId, model.secondKeyId})
            family.firmwareKeys[int(keyId)] = keys.key(keyId);
    auto texts = [](zenthra_family::Responder responder) {
        return zenthra_family::ResponderTexts{zenthra_family::responder_label(responder),
                                              zenthra_family::responder_key_identifier(responder)};
    };
    family.tarselControlBox = texts(zenthra_family::Responder::TarselControlBox);
    family.brlControlBox = texts(zenthra_family::Responder::BrlControlBox);
    family.brlPod = texts(zenthra_family::Responder::BrlPod);
    return family;
}

// The --family option wins over the environment variable, and a variable set to nothing counts as
// unset. A named file that fails to load never falls back to the compiled-in data: the caller gets
// UsageError if required is set, otherwise an empty result without the error text.
std::optional<zenthra_family::FamilyFile> load_family(const QCommandLineParser& parser,
                                                      bool required)
{
    // A family file only when one is named: an installed qxbtool has no
    // source tree to look in, and uses what was compiled in, as the
    // application does.
    QString path;
    if (parser.isSet(kFamily))
        path = parser.value(kFamily);
    else if (!qEnvironmentVariableIsEmpty("ZENTHRA_FAMILY_FILE"))
        path = qEnvironmentVariable("ZENTHRA_FAMILY_FILE");
    else
        return compiled_in_family();
    QString error;
    auto family = zenthra_family::load_family_file(path, &error);
    if (!family && required)
        throw UsageError{error};
    return family;
}

namespace {

struct Command
{
    const char* name;
    const char* synopsis;
    const char* summary;
    void (*addOptions)(QCommandLineParser&);
    int (*run)(QCommandLineParser&, QTextStream& out, QTextStream& err);
};

// Help lists the commands in this order.
const Command COMMANDS[] = {
    {"inspect", "[--family F] FILE",
     "Show a container's headers, CRC checks, blocks and control-box metadata", &inspect_options,
     &run_inspect},
    {"make",
     "--model pro|max [--key-set first|second] --firmware-version A.B.C --hw-mask M\n"
     "       (--image FILE | --test-image SIZE) [--block SPEC]... [--family F] -o OUT",
     "Make a container of enciphered control-box blocks", &make_options, &run_make},
    {"extract", "FILE --index N -o OUT [--model pro|max] [--key-set first|second] [--family F]",
     "Write the bare image of block N, as the application's extractor does", &extract_options,
     &run_extract},
};

int run(const Command& command, const QString& program, const QStringList& arguments,
        QTextStream& out, QTextStream& err)
{
    const QString name = program + QLatin1Char(' ') + QLatin1String(command.name);
    // --version belongs to the program only: an old "make --version A.B.C"
    // must not pass for a successful run.
    QCommandLineParser parser;
    tools_cli::add_help_option(parser);
    command.addOptions(parser);
    // parse() only reports errors, where process() would end the whole process and with it an
    // in-process caller. It takes the first list element as the program name, hence the name put
    // in front.
    const bool parsed = parser.parse(QStringList{name} + arguments);
    // Help is looked at before parse errors, so --help beside an unknown option still prints the
    // help and succeeds.
    if (parser.isSet(QStringLiteral("help"))) {
        out << tools_cli::command_help(name, QString::fromLatin1(command.synopsis), parser);
        return tools_cli::kExitOk;
    }
    if (!parsed) {
        const QString hint = parser.unknownOptionNames().contains(QStringLiteral("version"))
                                 ? QStringLiteral(" (--version is the program's version; an "
                                                  "image's version is --firmware-version)")
                                 : QString();
        return tools_cli::usage_error(err, name, parser.errorText() + hint);
    }
    try {
        return command.run(parser, out, err);
    } catch (const UsageError& error) {
        return tools_cli::usage_error(err, name, error.text);
    } catch (const Failure& failure) {
        err << program << ": " << failure.text << "\n";
        return tools_cli::kExitFailed;
    } catch (const std::exception& e) {
        err << program << ": " << e.what() << "\n";
        return tools_cli::kExitFailed;
    }
}

} // namespace

int run_command(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    // value() yields an empty string when no command was given, where at() would be out of range.
    const QString first = arguments.value(1);
    tools_cli::Program program{
        QStringLiteral("qxbtool"),
        QStringLiteral("Inspects, makes and extracts QXB v3 firmware containers."),
        {},
        QString()};
    // Searches and collects the help entries in one pass. The list is complete only when no name
    // matched, which is the one case that uses it.
    for (const Command& command : COMMANDS) {
        if (first == QLatin1String(command.name))
            return run(command, tools_cli::invoked_name(arguments.value(0)), arguments.mid(2), out,
                       err);
        program.commands.append(
            {QString::fromLatin1(command.name), QString::fromLatin1(command.summary)});
    }
    return tools_cli::answer_without_command(arguments, program, out, err);
}

} // namespace qxbtool
