/*
 * Parses fault specifications, keeps the active ones together with the request log, and builds the
 * answers that need special work: a small compressed body that inflates to a huge one, and a
 * header section that does not end. FaultList::add stores what parse_fault accepts, and matching()
 * picks the faults for a request; one mutex guards both lists. compressed_bomb depends on its
 * arguments alone, while send_endless_headers writes straight to the connection and blocks its
 * caller until the client leaves or it is released.
 */
#include "server_faults.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

struct ModeRule
{
    const char* name;
    // When false, an argument is still accepted and kept, not rejected.
    bool needsArgument;
};

// The only modes parse_fault accepts; a mode missing here is reported as unknown.
const ModeRule kModes[] = {
    {"status", true},       {"drop", false},          {"unwrapped", false},
    {"broken-json", false}, {"missing", true},        {"mistype", true},
    {"set", true},          {"wrong-segment", false}, {"wrong-name", false},
    {"refuse", false},      {"unexpected", false},    {"bad-base64", false},
    {"no-length", false},   {"chunked", false},       {"slow", true},
    {"redirect", true},     {"stall", false},         {"stall-body", false},
    {"pad", true},          {"drip", true},           {"gzip-bomb", true},
    {"deflate-bomb", true}, {"endless", false},       {"endless-headers", false},
};

bool all_digits(const std::string& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [](unsigned char c) { return c >= '0' && c <= '9'; });
}

} // namespace

bool parse_fault(const std::string& spec, Fault& fault, std::string& error)
{
    // The parts are cut off from the right: "status=503@/detcode#2" loses segment 2, then the path
    // "/detcode", and "status=503" is left to split into mode and argument.
    std::string rest = spec;
    fault = Fault();
    const size_t hash = rest.rfind('#');
    // A "#" without digits up to the end is no segment and stays in the text, so an argument may
    // contain one.
    if (hash != std::string::npos && all_digits(rest.substr(hash + 1))) {
        fault.segment = std::atoi(rest.c_str() + hash + 1);
        rest.resize(hash);
    }
    const size_t at = rest.rfind("@/");
    if (at != std::string::npos) {
        fault.path = rest.substr(at + 1);
        rest.resize(at);
        if (fault.path != "/update" && fault.path != "/detcode") {
            error = "unknown path " + fault.path;
            return false;
        }
    }
    // Splits at the first "=", so "set=update=false" keeps "update=false" as its argument.
    const size_t equals = rest.find('=');
    fault.mode = rest.substr(0, equals);
    if (equals != std::string::npos)
        fault.argument = rest.substr(equals + 1);

    const auto rule = std::find_if(std::begin(kModes), std::end(kModes),
                                   [&](const ModeRule& r) { return fault.mode == r.name; });
    if (rule == std::end(kModes)) {
        error = "unknown fault mode " + fault.mode;
        return false;
    }
    if (rule->needsArgument && fault.argument.empty()) {
        error = "fault mode " + fault.mode + " needs an argument";
        return false;
    }
    // Segments exist only under "/detcode", so "drop#3" means that path. "#0" leaves the fault
    // open to every request.
    if (fault.segment > 0 && fault.path.empty())
        fault.path = "/detcode";
    return true;
}

bool FaultList::add(const std::string& spec, std::string& error)
{
    // Parsed before the lock is taken, so a bad specification leaves the list untouched and holds
    // up no other thread.
    Fault fault;
    if (!parse_fault(spec, fault, error))
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.push_back(fault);
    return true;
}

void FaultList::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.clear();
    // The log goes together with the faults; read requests() first if it is still needed.
    m_requests.clear();
}

std::vector<Fault> FaultList::matching(const std::string& path, int segment) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Holds copies in the order they were added, so the caller can act on them without the lock
    // while other threads change the list. Several faults may match one request.
    std::vector<Fault> result;
    for (const Fault& fault : m_faults) {
        if (!fault.path.empty() && fault.path != path)
            continue;
        if (fault.segment > 0 && fault.segment != segment)
            continue;
        result.push_back(fault);
    }
    return result;
}

void FaultList::recordRequest(const std::string& target)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.push_back(target);
}

std::vector<std::string> FaultList::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

namespace {

// Raw deflate data of `input` from a fresh compressor, ended by a full flush (byte aligned, no
// final block) or, when last, by the final block. Pieces made this way follow each other in one
// stream: none refers back into another.
std::string deflate_piece(const std::string& input, bool last, int level, int strategy)
{
    z_stream stream{};
    // Negative window bits ask for raw data without header or check value; compressed_bomb adds
    // those once around all the pieces.
    deflateInit2(&stream, level, Z_DEFLATED, -15, 9, strategy);
    // There is a single deflate call and no loop, so the buffer must hold the whole output; the
    // extra 64 bytes leave room for the flush marker.
    std::string out(deflateBound(&stream, static_cast<uLong>(input.size())) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, last ? Z_FINISH : Z_FULL_FLUSH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// gzip stores its closing numbers lowest byte first, whereas zlib data ends highest byte first,
// hence the two helpers.
void append_le32(std::string& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void append_be32(std::string& out, uint32_t value)
{
    for (int i = 3; i >= 0; --i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

} // namespace

std::string compressed_bomb(const std::string& body, size_t padding, bool gzip)
{
    constexpr size_t kBlock = 1 << 20;
    // Splits off the last character so that the padding lands before it: "x({...})" becomes
    // "x({...}", the spaces, then ")". An empty body gives two empty pieces.
    const size_t padStart = body.empty() ? 0 : body.size() - 1;
    const std::string head = body.substr(0, padStart);
    const std::string tail = body.substr(padStart);
    const std::string block(kBlock, ' ');
    const std::string rest(padding % kBlock, ' ');
    // For a padding of 2,500,000 this is 2 blocks of 1,048,576 spaces, with 402,848 left in
    // `rest`.
    const size_t blocks = padding / kBlock;

    // Runs of one byte: run-length matching packs them tight at once. The answer around them
    // is stored as it is, so even a segment's bomb is ready in milliseconds.
    const std::string blockData = deflate_piece(block, false, Z_BEST_COMPRESSION, Z_RLE);
    std::string data = deflate_piece(head, false, Z_NO_COMPRESSION, Z_DEFAULT_STRATEGY);
    data.reserve(data.size() + blocks * blockData.size() + 1024);
    // The same compressed bytes can be repeated because each piece ends on a byte boundary and
    // refers to nothing before it.
    for (size_t i = 0; i < blocks; ++i)
        data += blockData;
    data += deflate_piece(rest, false, Z_BEST_COMPRESSION, Z_RLE);
    data += deflate_piece(tail, true, Z_NO_COMPRESSION, Z_DEFAULT_STRATEGY);

    // The check values of the whole inflated text, combined piece by piece.
    const auto bytes = [](const std::string& text) {
        return reinterpret_cast<const Bytef*>(text.data());
    };
    // 0 and 1 are the values the two checksums have for empty data, so an empty head needs no
    // special case.
    uLong crc = crc32(0, bytes(head), static_cast<uInt>(head.size()));
    uLong adler = adler32(1, bytes(head), static_cast<uInt>(head.size()));
    const uLong blockCrc = crc32(0, bytes(block), static_cast<uInt>(block.size()));
    const uLong blockAdler = adler32(1, bytes(block), static_cast<uInt>(block.size()));
    // Combining needs only the block's checksum and length, so the repeated spaces are never read
    // again.
    for (size_t i = 0; i < blocks; ++i) {
        crc = crc32_combine(crc, blockCrc, static_cast<z_off_t>(kBlock));
        adler = adler32_combine(adler, blockAdler, static_cast<z_off_t>(kBlock));
    }
    // Combining depends on order: `rest` comes before `tail`, just as in the compressed data.
    for (const std::string* piece : {&rest, &tail}) {
        crc = crc32_combine(crc, crc32(0, bytes(*piece), static_cast<uInt>(piece->size())),
                            static_cast<z_off_t>(piece->size()));
        adler = adler32_combine(adler, adler32(1, bytes(*piece), static_cast<uInt>(piece->size())),
                                static_cast<z_off_t>(piece->size()));
    }

    std::string out;
    if (gzip) {
        // The explicit length is needed because the header contains zero bytes, which would
        // otherwise end the string early.
        out = std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff", 10);
        out += data;
        append_le32(out, static_cast<uint32_t>(crc));
        // gzip keeps the length modulo 2^32, so 5 GiB of text is recorded as 1 GiB.
        append_le32(out, static_cast<uint32_t>((body.size() + padding) & 0xFFFFFFFFu));
    } else {
        out = std::string("\x78\xda", 2);
        out += data;
        append_be32(out, static_cast<uint32_t>(adler));
    }
    return out;
}

void send_endless_headers(int remotePort, const std::function<bool()>& released)
{
    // cpp-httplib hands a handler no socket: the connection is the one whose peer has the port.
    int socket = -1;
    // getpeername fails for files and unconnected sockets, which are thereby passed over. Only
    // IPv4 peers are compared, and the first match ends the search.
    for (int fd = 0; fd < 4096 && socket < 0; ++fd) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
            peer.sin_family == AF_INET && ntohs(peer.sin_port) == remotePort)
            socket = fd;
    }
    if (socket < 0)
        return;
    const auto send_all = [socket, &released](const std::string& text) {
        size_t sent = 0;
        while (sent < text.size()) {
            pollfd ready{socket, POLLOUT, 0};
            // Waits at most 100 ms at a time, so that `released` is asked regularly even while the
            // client reads nothing.
            const int polled = ::poll(&ready, 1, 100);
            if (polled < 0 || (ready.revents & (POLLERR | POLLHUP)))
                return false;
            if (polled == 0) {
                // The client reads no more for now; it may still go away or be released.
                if (released())
                    return false;
                continue;
            }
            // MSG_NOSIGNAL turns a closed connection into an error result instead of a signal that
            // would end the process. send may take only part of the text, hence the running count.
            const ssize_t n = ::send(socket, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    };
    // No blank line follows, here or later, so the client keeps waiting for the end of the
    // headers.
    if (!send_all("HTTP/1.1 200 OK\r\nContent-Type: application/javascript\r\n"))
        return;
    const std::string filler(1000, 'f');
    // Asked again before each line, because a client that reads quickly may never let the poll in
    // send_all time out.
    for (unsigned long n = 0; !released(); ++n) {
        if (!send_all("X-Filler-" + std::to_string(n) + ": " + filler + "\r\n"))
            return;
    }
}
