// Helpers shared by the libFuzzer targets.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class QTemporaryDir;

namespace fuzzing {

// Drops every Qt message: the components under test report malformed input
// through them, and printing would dominate the run time. Set UU_FUZZ_MESSAGES
// to see them when replaying an input.
void silence_messages();

// Creates the target's QCoreApplication or QApplication, named after the
// target, for the life of the process, and silences messages.
template <class Application> void start_application(const char* name)
{
    static std::string stored(name);
    static int argc = 1;
    static char* argv[] = {stored.data(), nullptr};
    new Application(argc, argv);
    silence_messages();
}

// A folder for the target's files that lives as long as the process; on
// /dev/shm when there is one, so the synchronous saves cost no disk writes.
QString scratch_folder();

// Reports a broken invariant with the target's words and aborts, so libFuzzer
// keeps the input.
[[noreturn]] void fail(const char* what, const QString& detail = QString());

// Rewrites the block and main-header CRCs (and the block count and file size)
// of bytes laid out as a QXB v3 container, so mutations reach the block scan
// and the deciphering instead of stopping at a checksum. Trailing bytes that
// do not make a whole block are cut off.
void repair_container(std::vector<uint8_t>& bytes);

bool write_file(const QString& path, const QByteArray& bytes);
QByteArray read_file(const QString& path);

// Splits at every occurrence of separator; n separators give n + 1 pieces.
std::vector<QByteArray> split_pieces(const uint8_t* data, std::size_t size,
                                     const QByteArray& separator);

} // namespace fuzzing
