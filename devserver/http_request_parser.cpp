/*
 * Turns a connection's bytes into whole requests with a state machine that can stop at whatever
 * byte the input ends on. The caller feeds bytes, calls parse() until it reports Done, then calls
 * take(), which readies the parser for the next request. parse_head() reads the head and picks how
 * the body is framed; the later states copy the body into req_. All of them read buf_ from pos_
 * on. After Error the connection has to be given up, since the start of the next request is
 * unknown.
 */
#include "http_request_parser.h"

#include <utility>

namespace pelch::dev {

namespace {

bool is_token_char(char c) {
    // Header names and methods: visible ASCII without separators.
    static const QByteArray separators = "()<>@,;:\\\"/[]?={} \t";
    // Bytes from 0x80 up fail whether char is signed or not: as negative numbers or as values
    // above 127.
    return c > 32 && c < 127 && !separators.contains(c);
}

bool is_token(const QByteArray& s) {
    if (s.isEmpty()) return false;
    for (char c : s)
        if (!is_token_char(c)) return false;
    return true;
}

bool list_contains(const QByteArray& value, const QByteArray& item) {
    for (const QByteArray& part : value.split(','))
        if (part.trimmed().compare(item, Qt::CaseInsensitive) == 0) return true;
    return false;
}

}  // namespace

HttpRequestParser::Result HttpRequestParser::fail(int status) {
    error_status_ = status;
    keep_alive_ = false;
    return Result::Error;
}

// Leaves pos_ where it is when no CRLF has come, so the same line can be tried again after more
// input.
bool HttpRequestParser::take_line(QByteArray& line) {
    const qsizetype end = buf_.indexOf("\r\n", pos_);
    if (end < 0) return false;
    line = buf_.mid(pos_, end - pos_);
    pos_ = end + 2;
    return true;
}

HttpRequestParser::Result HttpRequestParser::parse_head() {
    // Blank lines before a request are allowed (a client may end a body with an extra CRLF).
    while (buf_.size() - pos_ >= 2 && buf_[pos_] == '\r' && buf_[pos_ + 1] == '\n') pos_ += 2;
    const qsizetype end = buf_.indexOf("\r\n\r\n", pos_);
    if (end < 0) {
        if (buf_.size() - pos_ > kMaxHeadBytes) return fail(431);
        return Result::NeedMore;
    }
    if (end - pos_ > kMaxHeadBytes) return fail(431);
    // Splitting at the newline leaves a carriage return on the lines but the last, whose CRLF fell
    // outside the cut; hence the tests before chopping.
    const QList<QByteArray> lines = buf_.mid(pos_, end - pos_).split('\n');
    pos_ = end + 4;

    req_ = RecordedRequest{};
    QByteArray request_line = lines.first();
    request_line.chop(request_line.endsWith('\r') ? 1 : 0);
    const QList<QByteArray> parts = request_line.split(' ');
    // A doubled space yields an empty extra part, so it is refused too.
    if (parts.size() != 3 || !is_token(parts[0]) || parts[1].isEmpty()) return fail(400);
    const QByteArray& version = parts[2];
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return fail(505);
    req_.method = parts[0];
    req_.target = parts[1];

    for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r')) line.chop(1);
        const qsizetype colon = line.indexOf(':');
        // No folded continuation lines, no blank before the colon.
        if (colon <= 0 || !is_token(line.left(colon))) return fail(400);
        req_.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }

    const QByteArray connection = req_.header("Connection");
    // HTTP/1.1 stays open unless told to close; HTTP/1.0 closes unless asked to stay.
    keep_alive_ =
        version == "HTTP/1.1" ? !list_contains(connection, "close") : list_contains(connection, "keep-alive");
    wants_continue_ = req_.header("Expect").compare("100-continue", Qt::CaseInsensitive) == 0;

    if (req_.has_header("Transfer-Encoding")) {
        const QList<QByteArray> codings = req_.header("Transfer-Encoding").split(',');
        // `chunked` on its own is the one coding understood; `gzip, chunked` gets 501. A
        // Content-Length beside it is not looked at.
        if (codings.last().trimmed().compare("chunked", Qt::CaseInsensitive) != 0 || codings.size() != 1)
            return fail(501);
        state_ = State::ChunkSize;
        return Result::NeedMore;
    }
    qint64 length = 0;
    bool seen = false;
    for (const auto& [name, value] : std::as_const(req_.headers)) {
        if (name.compare("Content-Length", Qt::CaseInsensitive) != 0) continue;
        bool ok = false;
        const qint64 n = value.toLongLong(&ok);
        // A repeated length passes if it agrees: 5 and 5 is 5, while 5 and 6 gets 400.
        if (!ok || n < 0 || (seen && n != length)) return fail(400);
        length = n;
        seen = true;
    }
    if (length > kMaxBodyBytes) return fail(413);
    remaining_ = length;
    state_ = State::Body;
    return Result::NeedMore;
}

HttpRequestParser::Result HttpRequestParser::parse() {
    for (;;) {
        switch (state_) {
            case State::Head: {
                const Result r = parse_head();
                // parse_head() returns NeedMore even for a complete head, so it is the changed
                // state_ that tells that the body can be started.
                if (r == Result::Error || state_ == State::Head) return r;
                break;
            }
            case State::Body:
            case State::ChunkData: {
                // Takes no more than remaining_, so bytes of a following request stay in buf_. A
                // length of 0 passes straight through to Done.
                const qint64 n = std::min<qint64>(remaining_, buf_.size() - pos_);
                req_.body.append(buf_.constData() + pos_, n);
                pos_ += n;
                remaining_ -= n;
                if (pos_ > (1 << 20)) {  // large uploads: do not keep consumed bytes twice
                    buf_.remove(0, pos_);
                    pos_ = 0;
                }
                if (remaining_ > 0) return Result::NeedMore;
                state_ = state_ == State::Body ? State::Done : State::ChunkDataEnd;
                break;
            }
            case State::ChunkSize: {
                QByteArray line;
                if (!take_line(line)) return buf_.size() - pos_ > 1024 ? fail(400) : Result::NeedMore;
                const qsizetype semi = line.indexOf(';');  // chunk extensions are ignored
                bool ok = false;
                // The size is hexadecimal: `1a;x=y` gives 26.
                const qint64 size = line.left(semi < 0 ? line.size() : semi).trimmed().toLongLong(&ok, 16);
                if (!ok || size < 0) return fail(400);
                if (req_.body.size() + size > kMaxBodyBytes) return fail(413);
                remaining_ = size;
                // The lines `5`, `hello`, `0` and an empty one run through ChunkSize, ChunkData,
                // ChunkDataEnd, ChunkSize, Trailers and Done.
                state_ = size == 0 ? State::Trailers : State::ChunkData;
                break;
            }
            case State::ChunkDataEnd: {
                if (buf_.size() - pos_ < 2) return Result::NeedMore;
                if (buf_[pos_] != '\r' || buf_[pos_ + 1] != '\n') return fail(400);
                pos_ += 2;
                state_ = State::ChunkSize;
                break;
            }
            case State::Trailers: {
                QByteArray line;
                if (!take_line(line))
                    return buf_.size() - pos_ > kMaxHeadBytes ? fail(431) : Result::NeedMore;
                // Trailer lines are read and dropped; the empty line ends the request.
                if (line.isEmpty()) state_ = State::Done;
                break;
            }
            case State::Done:
                return Result::Done;
        }
    }
}

RecordedRequest HttpRequestParser::take() {
    RecordedRequest out = std::move(req_);
    req_ = RecordedRequest{};
    // Drops just the consumed bytes; what follows is the start of the next request. keep_alive_ is
    // left as it was.
    buf_.remove(0, pos_);
    pos_ = 0;
    state_ = State::Head;
    remaining_ = 0;
    wants_continue_ = false;
    return out;
}

}  // namespace pelch::dev
