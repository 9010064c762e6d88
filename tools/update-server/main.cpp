// update-server: a stand-in for the maker's update service on loopback. It serves a folder of
// firmware containers described by an index file, answers "/update" and "/detcode" the way the
// application expects, and can be told to misbehave for tests (see README.md).
#include "firmware_index.h"
#include "publisher.h"
#include "server_faults.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Used for altered and compressed bodies as well as normal ones, so a fault does not show in the
// type.
const char* const kContentType = "application/javascript; charset=utf-8";
// The most that one provider call writes, unless "drip" or "endless" sets another size.
constexpr size_t kPieceSize = 64 * 1024;
// The endless fault's chunks.
constexpr size_t kEndlessPieceSize = 1024 * 1024;

// Keeps lines whole when the control thread, the main thread and the request handlers write at the
// same time.
std::mutex g_outputMutex;

void print_line(const std::string& line)
{
    std::lock_guard<std::mutex> lock(g_outputMutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    // A pipe makes stdout fully buffered, so without the flush a controlling process would wait
    // for an answer that is still in memory.
    std::fflush(stdout);
}

// Holds stalled requests until the faults are cleared or the server stops.
class Stalls
{
public:
    // Blocks the calling request thread. The generation is read under the same lock as the wait,
    // so a release cannot slip in between, and one that came earlier does not count. After a stop
    // it returns at once.
    void wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const unsigned generation = m_generation;
        m_released.wait(lock, [&] { return m_stopped || m_generation != generation; });
    }
    // The generation now; released(generation) tells when the stalls it held have ended.
    unsigned generation()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_generation;
    }
    // For code that has to keep working during a stall and so polls instead of blocking in wait().
    bool released(unsigned generation)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_stopped || m_generation != generation;
    }
    void releaseAll(bool stopping = false)
    {
        {
            // The lock ends before the notification, so woken threads can take the mutex at once.
            // m_stopped is never reset: a later "clear" cannot make requests stall again once the
            // server is stopping.
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_generation;
            m_stopped = m_stopped || stopping;
        }
        m_released.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_released;
    // Counts the releases. A plain flag would have to be reset at some point, and could then let
    // new stalls through or hold old ones; with a count each waiter compares against the value it
    // began with.
    unsigned m_generation = 0;
    bool m_stopped = false; // a stop must not wait for stalled requests
};

// Connects the two routes with the firmware index, the fault list and the stalls. The callbacks
// given to cpp-httplib capture this object and run on its worker threads, so it has to outlive the
// listening.
class UpdateServer
{
public:
    UpdateServer(FirmwareIndex index, bool quiet) : m_index(std::move(index)), m_quiet(quiet) {}

    void install(httplib::Server& server)
    {
        // cpp-httplib closes a persistent connection after this many requests. A high count lets a
        // client fetch many segments over one connection.
        server.set_keep_alive_max_count(1000);
        server.Get("/update", [this](const httplib::Request& req, httplib::Response& res) {
            handle(req, res, false);
        });
        server.Get("/detcode", [this](const httplib::Request& req, httplib::Response& res) {
            handle(req, res, true);
        });
        // The target is logged with its query string, so segment requests can be told apart.
        server.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
            if (!m_quiet) {
                std::lock_guard<std::mutex> lock(g_outputMutex);
                std::fprintf(stderr, "update-server: %s %s -> %d\n", req.method.c_str(),
                             req.target.c_str(), res.status);
            }
        });
    }

    FaultList& faults() { return m_faults; }
    Stalls& stalls() { return m_stalls; }

private:
    // Handles both routes in three stages: faults that replace the answer altogether, then the
    // choice of the body, then deliver() for faults in how it is sent.
    void handle(const httplib::Request& req, httplib::Response& res, bool segmentRequest)
    {
        const std::string path = segmentRequest ? "/detcode" : "/update";
        // Stays 0 for "/update" and for a missing or non-numeric segnum.
        int segmentNumber = 0;
        if (segmentRequest)
            segmentNumber = std::atoi(req.get_param_value("segnum").c_str());
        // Recorded before any fault acts, so the "requests" command also lists requests that were
        // stalled or refused.
        m_faults.recordRequest(req.target);
        const std::vector<Fault> faults = m_faults.matching(path, segmentNumber);

        // The first of these modes in the list ends the request and later ones are not reached.
        // Modes for content or delivery pass through here untouched.
        for (const Fault& fault : faults) {
            if (fault.mode == "stall") {
                // Accepted and read, never answered: the client must give up by itself.
                m_stalls.wait();
                res.status = 503;
                res.set_content("released\n", "text/plain");
                return;
            }
            if (fault.mode == "status") {
                res.status = std::atoi(fault.argument.c_str());
                res.set_content("stand-in error\n", "text/plain");
                return;
            }
            if (fault.mode == "redirect") {
                // The argument goes in front of the whole target, so path and query survive the
                // redirect.
                res.set_redirect(fault.argument + req.target, 302);
                return;
            }
            if (fault.mode == "endless-headers") {
                // Read before the sending starts: a "clear" that arrives during it then differs
                // from this value and ends the sending.
                const unsigned generation = m_stalls.generation();
                send_endless_headers(req.remote_port,
                                     [this, generation] { return m_stalls.released(generation); });
                // What cpp-httplib writes after this goes nowhere; the connection is closed.
                res.status = 503;
                res.set_header("Connection", "close");
                return;
            }
        }

        // The answers read the raw query by the rules a published tree's nginx follows.
        const size_t mark = req.target.find('?');
        const ServerQuery query = ServerQuery::parse(
            mark == std::string::npos ? std::string_view()
                                      : std::string_view(req.target).substr(mark + 1));
        std::shared_ptr<const std::string> body = segmentRequest
                                                      ? m_index.segmentAnswer(query, faults)
                                                      : m_index.updateAnswer(query, faults);
        deliver(res, std::move(body), faults);
    }

    // Collects the delivery faults into flags, so that several can be combined, and then picks
    // plain content or one of three providers that share writePieces. cpp-httplib calls providers
    // after this method has returned, so they own what they need: the body through its shared
    // pointer, the rest by value.
    void deliver(httplib::Response& res, std::shared_ptr<const std::string> body,
                 const std::vector<Fault>& faults)
    {
        bool drop = false;
        bool stall = false;
        bool noLength = false;
        bool chunked = false;
        bool endless = false;
        int delayMs = 0;
        size_t pieceSize = kPieceSize;
        size_t padding = 0;
        for (const Fault& fault : faults) {
            if (fault.mode == "gzip-bomb" || fault.mode == "deflate-bomb") {
                // Sent whatever the client asked for, with a length: the client must refuse it.
                const bool gzip = fault.mode == "gzip-bomb";
                // The compressed data is shared with the provider, which keeps it alive until the
                // response is finished.
                auto bomb = std::make_shared<const std::string>(compressed_bomb(
                    *body, std::strtoull(fault.argument.c_str(), nullptr, 10), gzip));
                res.set_header("Content-Encoding", gzip ? "gzip" : "deflate");
                res.set_content_provider(
                    bomb->size(), kContentType,
                    [bomb](size_t offset, size_t length, httplib::DataSink& sink) {
                        return sink.write(bomb->data() + offset,
                                          std::min(length, bomb->size() - offset));
                    });
                // Other delivery faults have no effect on this answer, even those earlier in the
                // list.
                return;
            }
            if (fault.mode == "endless") {
                endless = true;
                chunked = true;
                pieceSize = kEndlessPieceSize;
                // Half the range leaves room to add the body size without overflow, yet at 64 bits
                // it is about 9.2e18 bytes, which no client will see the end of. Chunked coding is
                // set with it so that no length is announced.
                padding = std::numeric_limits<size_t>::max() / 2;
            }
            drop = drop || fault.mode == "drop";
            stall = stall || fault.mode == "stall-body";
            noLength = noLength || fault.mode == "no-length";
            chunked = chunked || fault.mode == "chunked";
            if (fault.mode == "slow")
                delayMs = std::atoi(fault.argument.c_str());
            // One byte per delay: a 300 byte body with "drip=10" takes at least 3 seconds. "slow"
            // has the same delay but leaves the piece size as it is.
            if (fault.mode == "drip") {
                delayMs = std::atoi(fault.argument.c_str());
                pieceSize = 1;
            }
            // The check keeps "endless" in force when a "pad" follows it in the list; in the other
            // order the endless branch overwrites the smaller value.
            if (fault.mode == "pad" && !endless)
                padding = std::strtoull(fault.argument.c_str(), nullptr, 10);
        }
        // With nothing to alter, the library sends the body itself, with its length.
        if (!drop && !stall && !noLength && !chunked && delayMs == 0 && padding == 0) {
            res.set_content(*body, kContentType);
            return;
        }
        // Padding is JSON white space before the wrapper's last character, so the answer stays
        // valid however large it grows; it is made piece by piece, never held whole.
        const size_t total = body->size() + padding;
        // With a body of 10 bytes and a padding of 5, the total is 15 and padStart 9: offsets 0 to
        // 8 come from the body, 9 to 13 are spaces, and 14 is the body's last byte.
        const size_t padStart = body->empty() ? 0 : body->size() - 1;
        // Fills out with n bytes of the padded answer from offset on. A piece may span all three
        // regions, so each turn of the loop takes what it can from one and moves on. The caller
        // keeps offset + n within the total.
        auto copy = [body, padStart, padding](size_t offset, size_t n, std::string& out) {
            out.clear();
            for (size_t at = offset; at < offset + n;) {
                if (at < padStart) {
                    const size_t take = std::min(offset + n, padStart) - at;
                    out.append(*body, at, take);
                    at += take;
                } else if (at < padStart + padding) {
                    const size_t take = std::min(offset + n, padStart + padding) - at;
                    out.append(take, ' ');
                    at += take;
                } else {
                    // Past the padding, the position in the body is the offset less the padding:
                    // 14 - 5 = 9 in the example above.
                    out.append(*body, at - padding, offset + n - at);
                    at = offset + n;
                }
            }
        };
        // Stop halfway through when the connection is to be dropped or stalled.
        const size_t end = drop || stall ? total / 2 : total;
        // With a known length the sink has no done(); chunked bodies end with done(); a body
        // without length ends where the connection does.
        enum class End
        {
            PLAIN,
            DONE,
            CLOSE,
        };
        // Null unless the body is to stall, so the pointer serves as the flag too.
        Stalls* stalls = stall ? &m_stalls : nullptr;
        // cpp-httplib calls this again and again with the number of bytes sent so far. Each call
        // sends at most one piece; returning false makes the library give up the connection.
        auto writePieces = [copy, end, delayMs, pieceSize, drop,
                            stalls](size_t offset, httplib::DataSink& sink, End how) {
            // Reached on the call after the last piece of the first half, so the client has been
            // sent those bytes before the wait begins.
            if (stalls && offset >= end) {
                stalls->wait();
                return false; // closes the connection
            }
            // The delay comes before each piece, the first included.
            if (delayMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            // offset does not pass end, so the subtraction cannot wrap. n is 0 when there is
            // nothing to send; then no write is made, and the code below still ends the answer
            // properly.
            const size_t n = std::min(pieceSize, end - offset);
            std::string piece;
            copy(offset, n, piece);
            if (n > 0 && !sink.write(piece.data(), n))
                return false;
            // A stalling answer asks for one more call even at its end, since the waiting happens
            // at the top of the next call.
            if (offset + n < end || stalls)
                return true;
            // For a drop, end is half the total, so the connection closes before the announced
            // length or the final chunk has been sent.
            if (drop || how == End::CLOSE)
                return false; // closes the connection
            if (how == End::DONE)
                sink.done();
            return true;
        };
        // Chunked coding wins over "no-length" when both are asked for. Drops, stalls, delays and
        // padding work with each of the three forms.
        if (chunked) {
            res.set_chunked_content_provider(kContentType,
                                             [writePieces](size_t offset, httplib::DataSink& sink) {
                                                 return writePieces(offset, sink, End::DONE);
                                             });
        } else if (noLength) {
            // Without a length or chunks, the closing of the connection is the only mark of the
            // end, so it must not be kept alive.
            res.set_header("Connection", "close");
            res.set_content_provider(kContentType,
                                     [writePieces](size_t offset, httplib::DataSink& sink) {
                                         return writePieces(offset, sink, End::CLOSE);
                                     });
        } else {
            // The full total is announced even if less will be sent: a dropped answer of 1000
            // bytes promises 1000 and delivers 500.
            res.set_content_provider(total, kContentType,
                                     [writePieces](size_t offset, size_t, httplib::DataSink& sink) {
                                         return writePieces(offset, sink, End::PLAIN);
                                     });
        }
    }

    FirmwareIndex m_index;
    FaultList m_faults;
    Stalls m_stalls;
    // Silences the request log alone; the listening line and the control answers are still
    // printed.
    bool m_quiet;
};

// Commands on standard input let a test steer a running server; every answer ends with "ok"
// or "error ...".
void serve_control_commands(UpdateServer& server, httplib::Server& http)
{
    std::string line;
    while (std::getline(std::cin, line)) {
        // Lets a controller end its lines with CR LF.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("fault ", 0) == 0) {
            std::string error;
            if (server.faults().add(line.substr(6), error))
                print_line("ok");
            else
                print_line("error " + error);
        } else if (line == "clear") {
            // The faults go first. A client that tries again as soon as its stalled request is
            // released would otherwise run into the same fault.
            server.faults().clear();
            server.stalls().releaseAll();
            print_line("ok");
        } else if (line == "requests") {
            for (const std::string& target : server.faults().requests())
                print_line("request " + target);
            print_line("ok");
        } else if (line == "quit") {
            // Answered before the stop, because the process may end soon after http.stop() and the
            // line could be lost.
            print_line("ok");
            break;
        } else if (!line.empty()) {
            print_line("error unknown command");
        }
    }
    // End of input (the controlling process went away) stops the server too; a stop before
    // the listener runs would be lost.
    while (!http.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Handlers blocked in a stall would keep the listener from finishing, so they are let go
    // before the stop. Passing true also covers requests that would begin to stall after this
    // line.
    server.stalls().releaseAll(true);
    http.stop();
}

// "update-server publish INDEX --out DIR": the release as files and an nginx configuration.
int run_publish(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Writes every answer of the release as a file under DIR, with an nginx "
                       "configuration that serves them."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("publish"), QStringLiteral("The command."));
    parser.addPositionalArgument(QStringLiteral("index"),
                                 QStringLiteral("Index file (JSON) describing the firmware."));
    const QCommandLineOption outOption(
        QStringLiteral("out"), QStringLiteral("Folder to publish into."), QStringLiteral("dir"));
    const QCommandLineOption listenOption(
        QStringLiteral("listen"),
        QStringLiteral("Address nginx listens on (default 127.0.0.1:8080)."),
        QStringLiteral("host:port"), QStringLiteral("127.0.0.1:8080"));
    const QCommandLineOption certOption(QStringLiteral("cert"),
                                        QStringLiteral("TLS certificate (PEM) for nginx."),
                                        QStringLiteral("file"));
    const QCommandLineOption keyOption(QStringLiteral("key"),
                                       QStringLiteral("TLS private key (PEM) for nginx."),
                                       QStringLiteral("file"));
    parser.addOptions({outOption, listenOption, certOption, keyOption});
    // Exits the process itself for --help and for unknown options.
    parser.process(arguments);
    // The word "publish" is still among the arguments and counts as the first positional one, so
    // INDEX is at position 1.
    if (parser.positionalArguments().size() != 2 || !parser.isSet(outOption)) {
        std::fprintf(stderr, "update-server publish: needs INDEX and --out DIR\n");
        return 2;
    }

    PublishOptions options;
    options.indexPath = parser.positionalArguments().at(1);
    options.outDir = parser.value(outOption);
    options.listen = parser.value(listenOption);
    options.certificateFile = parser.value(certOption);
    options.keyFile = parser.value(keyOption);
    QString error;
    // Checked before anything is published. Unusable options give exit code 2, a failure while
    // publishing gives 1.
    if (!publish_options_valid(options, error)) {
        std::fprintf(stderr, "update-server publish: %s\n", qUtf8Printable(error));
        return 2;
    }
    QStringList lines;
    if (!publish_release(options, lines, error)) {
        std::fprintf(stderr, "update-server publish: %s\n", qUtf8Printable(error));
        return 1;
    }
    for (const QString& line : lines)
        std::printf("%s\n", qUtf8Printable(line));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("update-server"));
    // The command is recognized as the very first argument only, before the server's own parser
    // runs, because the two modes take different options.
    if (argc > 1 && std::strcmp(argv[1], "publish") == 0)
        return run_publish(QCoreApplication::arguments());

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Stand-in update server for firmware containers, on loopback.\n"
                       "update-server publish INDEX --out DIR writes the answers as files for "
                       "nginx or a CDN (publish --help)."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("index"),
                                 QStringLiteral("Index file (JSON) describing the firmware."));
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Port to listen on (0: any free port)."),
                                        QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption certOption(QStringLiteral("cert"),
                                        QStringLiteral("TLS certificate (PEM); serves HTTPS."),
                                        QStringLiteral("file"));
    const QCommandLineOption keyOption(
        QStringLiteral("key"), QStringLiteral("TLS private key (PEM)."), QStringLiteral("file"));
    const QCommandLineOption faultOption(QStringLiteral("fault"),
                                         QStringLiteral("Misbehave: MODE[=ARG][@PATH][#SEGMENT]."),
                                         QStringLiteral("spec"));
    const QCommandLineOption controlOption(
        QStringLiteral("control-stdin"),
        QStringLiteral("Read control commands from standard input; stop at its end."));
    const QCommandLineOption quietOption(QStringLiteral("quiet"),
                                         QStringLiteral("Do not log requests."));
    parser.addOptions({portOption, certOption, keyOption, faultOption, controlOption, quietOption});
    parser.process(app);

    // showHelp ends the process, so the code below can rely on exactly one index path.
    if (parser.positionalArguments().size() != 1)
        parser.showHelp(2);

    FirmwareIndex index;
    QString error;
    if (!index.load(parser.positionalArguments().first(), error)) {
        std::fprintf(stderr, "update-server: %s\n", qUtf8Printable(error));
        return 1;
    }

    bool portOk = false;
    const int port = parser.value(portOption).toInt(&portOk);
    if (!portOk || port < 0 || port > 65535) {
        std::fprintf(stderr, "update-server: invalid port\n");
        return 2;
    }

    UpdateServer server(std::move(index), parser.isSet(quietOption));
    // --fault may be repeated. The faults are in place before the server listens, so the first
    // request meets them already.
    for (const QString& spec : parser.values(faultOption)) {
        std::string faultError;
        if (!server.faults().add(spec.toStdString(), faultError)) {
            std::fprintf(stderr, "update-server: %s\n", faultError.c_str());
            return 2;
        }
    }

    // Either option asks for HTTPS, so giving just one is reported as an error instead of quietly
    // serving plain HTTP.
    const bool https = parser.isSet(certOption) || parser.isSet(keyOption);
    std::unique_ptr<httplib::Server> http;
    if (https) {
        if (!parser.isSet(certOption) || !parser.isSet(keyOption)) {
            std::fprintf(stderr, "update-server: HTTPS needs both --cert and --key\n");
            return 2;
        }
        auto ssl =
            std::make_unique<httplib::SSLServer>(parser.value(certOption).toLocal8Bit().constData(),
                                                 parser.value(keyOption).toLocal8Bit().constData());
        // The constructor cannot return an error; this tells whether the certificate and the key
        // were loaded.
        if (!ssl->is_valid()) {
            std::fprintf(stderr, "update-server: cannot use the certificate or key\n");
            return 1;
        }
        http = std::move(ssl);
    } else {
        http = std::make_unique<httplib::Server>();
    }
    server.install(*http);

    // Loopback only: the stand-in is never reachable from other machines.
    const char* const host = "127.0.0.1";
    // Binding is separate from listening so that the port is known, and can be printed, before the
    // call that blocks.
    int boundPort = port;
    if (port == 0) {
        boundPort = http->bind_to_any_port(host);
    } else if (!http->bind_to_port(host, port)) {
        boundPort = -1;
    }
    if (boundPort <= 0) {
        std::fprintf(stderr, "update-server: cannot listen on %s:%d\n", host, port);
        return 1;
    }
    // With port 0 this line is how the starting process learns the port that was chosen.
    print_line(std::string("listening on ") + (https ? "https" : "http") + "://" + host + ":" +
               std::to_string(boundPort));

    // Written by the control thread and read by this one, hence atomic. It tells whether the
    // thread is past its blocking reads and can be joined without a long wait.
    std::atomic<bool> controlDone{false};
    std::thread control;
    if (parser.isSet(controlOption)) {
        control = std::thread([&server, &http, &controlDone] {
            serve_control_commands(server, *http);
            controlDone = true;
        });
    }

    // Blocks until the control thread calls stop() or the listening fails.
    const bool ok = http->listen_after_bind();
    if (control.joinable()) {
        if (controlDone)
            control.join();
        else
            control.detach(); // still blocked reading input; the process ends anyway
    }
    // _Exit does not flush stdio, so this must come before it. It also runs no destructors, which
    // matters for a detached control thread: it holds references to server and http, and these
    // stay alive until the process is gone.
    std::fflush(stdout);
    std::_Exit(ok ? 0 : 1);
}
