#pragma once
// Incremental parser of HTTP/1.1 requests as they arrive on one connection: several requests per
// connection, Content-Length and chunked bodies. It keeps every byte of the request line, the header
// lines (names as sent, in order) and the body, so that the server can record requests exactly.

#include "dev_server.h"

#include <QByteArray>

namespace pelch::dev {

class HttpRequestParser {
public:
    enum class Result { NeedMore, Done, Error };

    void feed(const QByteArray& data) { buf_.append(data); }
    // Parses as far as the buffered bytes allow; Done once a whole request is there (take it with
    // take()), Error for a malformed request (error_status() says which answer fits).
    Result parse();
    RecordedRequest take();

    bool head_complete() const { return state_ != State::Head; }
    bool wants_continue() const { return wants_continue_; }  // "Expect: 100-continue" was sent
    bool keep_alive() const { return keep_alive_; }
    int error_status() const { return error_status_; }

    static constexpr qsizetype kMaxHeadBytes = 64 * 1024;
    static constexpr qsizetype kMaxBodyBytes = 256 * 1024 * 1024;

private:
    enum class State { Head, Body, ChunkSize, ChunkData, ChunkDataEnd, Trailers, Done };

    Result fail(int status);
    Result parse_head();
    bool take_line(QByteArray& line);  // one CRLF-terminated line from the buffer, without its end

    QByteArray buf_;
    qsizetype pos_ = 0;  // bytes of buf_ already consumed
    State state_ = State::Head;
    RecordedRequest req_;
    qint64 remaining_ = 0;  // body or chunk bytes still to come
    bool wants_continue_ = false;
    bool keep_alive_ = true;
    int error_status_ = 400;
};

}  // namespace pelch::dev
