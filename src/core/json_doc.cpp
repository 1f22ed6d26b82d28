#include "core/json_doc.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace pelch::json {

namespace {

const Node::Items kNoItems;
const Node::Members kNoMembers;

// Qt's limit: documents nested deeper are refused rather than risking the stack.
constexpr int kMaxDepth = 1024;
// Up to this many members, repeated keys are looked for pairwise; beyond it through a hash.
constexpr std::size_t kPairwiseKeyCheck = 16;

// The descriptions QJsonParseError gives, so that a refused frame is logged as before.
constexpr const char* kUnterminatedObject = "unterminated object";
constexpr const char* kMissingNameSeparator = "missing name separator";
constexpr const char* kUnterminatedArray = "unterminated array";
constexpr const char* kMissingValueSeparator = "missing value separator";
constexpr const char* kIllegalValue = "illegal value";
constexpr const char* kTerminationByNumber = "invalid termination by number";
constexpr const char* kIllegalNumber = "illegal number";
constexpr const char* kIllegalEscape = "invalid escape sequence";
constexpr const char* kIllegalUtf8 = "invalid UTF8 string";
constexpr const char* kUnterminatedString = "unterminated string";
constexpr const char* kMissingObject = "object is missing after a comma";
constexpr const char* kDeepNesting = "too deeply nested document";
constexpr const char* kGarbageAtEnd = "garbage at the end of the document";

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_continuation(unsigned char b) {
    return (b & 0xc0) == 0x80;
}

}  // namespace

class Parser {
public:
    Parser(const char* begin, const char* end, QChar* out) : p_(begin), end_(end), out_(out) {}

    Node parse_document() {
        // A UTF-8 byte order mark is skipped, as Qt does.
        if (end_ - p_ >= 3 && p_[0] == '\xef' && p_[1] == '\xbb' && p_[2] == '\xbf') p_ += 3;
        skip_space();
        if (p_ == end_ || (*p_ != '{' && *p_ != '[')) fail(kIllegalValue);
        Node root = parse_container(0);
        skip_space();
        if (p_ != end_) fail(kGarbageAtEnd);
        return root;
    }

private:
    [[noreturn]] static void fail(const char* what) { throw ParseError(what); }

    void skip_space() {
        while (p_ != end_ && is_space(*p_)) ++p_;
    }

    // At '{' or '['.
    Node parse_container(int depth) {
        if (++depth > kMaxDepth) fail(kDeepNesting);
        const char* start = p_;
        Node node = *p_++ == '{' ? parse_object(depth) : parse_list(depth);
        node.source_ = QByteArrayView(start, p_ - start);
        return node;
    }

    // After '{'.
    Node parse_object(int depth) {
        const std::size_t base = members_.size();
        skip_space();
        if (p_ != end_ && *p_ == '"') {
            while (true) {
                ++p_;
                const QStringView key = parse_text();
                skip_space();
                if (p_ == end_ || *p_ != ':') fail(kMissingNameSeparator);
                ++p_;
                skip_space();
                if (p_ == end_) fail(kUnterminatedObject);
                Node value = parse_value(depth);
                members_.push_back({key, std::move(value)});
                skip_space();
                if (p_ == end_ || *p_ != ',') break;
                ++p_;
                skip_space();
                if (p_ != end_ && *p_ == '}') fail(kMissingObject);
                if (p_ == end_ || *p_ != '"') fail(kUnterminatedObject);
            }
        }
        if (p_ == end_ || *p_ != '}') fail(kUnterminatedObject);
        ++p_;
        Node::Members members(std::make_move_iterator(members_.begin() + base),
                              std::make_move_iterator(members_.end()));
        members_.resize(base);
        drop_repeated_keys(members);
        return Node(std::move(members));
    }

    // After '['.
    Node parse_list(int depth) {
        const std::size_t base = items_.size();
        skip_space();
        if (p_ == end_) fail(kUnterminatedArray);
        if (*p_ != ']') {
            while (true) {
                skip_space();
                if (p_ == end_) fail(kUnterminatedArray);
                Node value = parse_value(depth);
                items_.push_back(std::move(value));
                skip_space();
                if (p_ == end_) fail(kUnterminatedArray);
                if (*p_ == ']') break;
                if (*p_ != ',') {
                    // Qt takes the stray byte as a token first: with nothing after it, the list is
                    // what ended too early.
                    ++p_;
                    skip_space();
                    fail(p_ == end_ ? kUnterminatedArray : kMissingValueSeparator);
                }
                ++p_;
            }
        }
        ++p_;
        Node::Items items(std::make_move_iterator(items_.begin() + base),
                          std::make_move_iterator(items_.end()));
        items_.resize(base);
        return Node(std::move(items));
    }

    // At the value's first byte.
    Node parse_value(int depth) {
        switch (*p_) {
            case '{':
            case '[':
                return parse_container(depth);
            case '"':
                ++p_;
                return Node(parse_text());
            case 'n':
                literal("null");
                return Node();
            case 't':
                literal("true");
                return Node(true);
            case 'f':
                literal("false");
                return Node(false);
            case ',':
                fail(kIllegalValue);
            case ']':
            case '}':
                fail(kMissingObject);
            default:
                return parse_number();
        }
    }

    void literal(std::string_view word) {
        // Qt wants one byte more than the word before it looks at it; a document always has it.
        if (static_cast<std::size_t>(end_ - p_) <= word.size() || std::string_view(p_, word.size()) != word)
            fail(kIllegalValue);
        p_ += word.size();
    }

    // Qt takes what looks like a number ("-", digits, a fraction, an exponent, each part optional) and
    // then asks its number conversion, which wants the whole of it and a finite, not underflowing value.
    Node parse_number() {
        const char* start = p_;
        bool digits = false;
        bool integer = true;
        if (p_ != end_ && *p_ == '-') ++p_;
        if (p_ != end_ && *p_ == '0') {
            ++p_;
            digits = true;
        } else {
            while (p_ != end_ && is_digit(*p_)) ++p_, digits = true;
        }
        if (p_ != end_ && *p_ == '.') {
            ++p_;
            integer = false;
            while (p_ != end_ && is_digit(*p_)) ++p_, digits = true;
        }
        bool exponent_ok = true;
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            integer = false;
            if (p_ != end_ && (*p_ == '-' || *p_ == '+')) ++p_;
            exponent_ok = false;
            while (p_ != end_ && is_digit(*p_)) ++p_, exponent_ok = true;
        }
        if (p_ == end_) fail(kTerminationByNumber);
        if (!digits || !exponent_ok) fail(kIllegalNumber);
        if (integer) {
            qint64 i = 0;
            const auto [ptr, ec] = std::from_chars(start, p_, i);
            if (ec == std::errc() && ptr == p_) return Node(i);
        }
        double d = 0;
        const auto [ptr, ec] = std::from_chars(start, p_, d);
        // Overflow and underflow to zero are refused; a subnormal result is kept.
        if (ec != std::errc() || ptr != p_ || !std::isfinite(d)) fail(kIllegalNumber);
        if (d == 0) {
            for (const char* c = start; c != p_ && *c != 'e' && *c != 'E'; ++c)
                if (*c >= '1' && *c <= '9') fail(kIllegalNumber);
            d = 0;  // Qt keeps an integral value as an integer, so "-0.0" reads as 0
        }
        return Node(d);
    }

    // After the opening quote: decodes up to the closing quote into the text buffer. Qt wants a byte
    // after the closing quote, and reads up to the first escape before it reads escapes: a text that
    // ends at the first backslash is an unterminated string, one that ends at a later one a bad escape.
    QStringView parse_text() {
        QChar* const begin = out_;
        bool escaped = false;
        while (true) {
            copy_plain_run();
            if (p_ == end_) fail(kUnterminatedString);
            const unsigned char b = static_cast<unsigned char>(*p_);
            if (b == '"') {
                if (++p_ == end_) fail(kUnterminatedString);
                break;
            }
            if (b == '\\') {
                parse_escape(escaped ? kIllegalEscape : kUnterminatedString);
                escaped = true;
            } else if (b < 0x80) {
                *out_++ = QChar(b);
                ++p_;
            } else {
                parse_utf8();
            }
        }
        return QStringView(begin, out_ - begin);
    }

    // Eight bytes at a time, while none of them ends the text, starts an escape or belongs to a
    // multi-byte character: most of a frame's text is such runs.
    void copy_plain_run() {
        constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
        constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
        const auto has_byte = [](std::uint64_t v, unsigned char b) {
            const std::uint64_t x = v ^ (kOnes * b);
            return ((x - kOnes) & ~x & kHighs) != 0;
        };
        while (end_ - p_ >= 8) {
            std::uint64_t v;
            std::memcpy(&v, p_, 8);
            if ((v & kHighs) != 0 || has_byte(v, '"') || has_byte(v, '\\')) return;
            for (int i = 0; i < 8; ++i) out_[i] = QChar(static_cast<unsigned char>(p_[i]));
            p_ += 8;
            out_ += 8;
        }
    }

    // At '\'; `at_end` is the fault when nothing follows it.
    void parse_escape(const char* at_end) {
        ++p_;
        if (p_ == end_) fail(at_end);
        const unsigned char c = static_cast<unsigned char>(*p_++);
        switch (c) {
            case 'b':
                *out_++ = QChar(0x08);
                return;
            case 'f':
                *out_++ = QChar(0x0c);
                return;
            case 'n':
                *out_++ = QChar(0x0a);
                return;
            case 'r':
                *out_++ = QChar(0x0d);
                return;
            case 't':
                *out_++ = QChar(0x09);
                return;
            case 'u': {
                if (end_ - p_ < 4) fail(kIllegalEscape);
                char16_t unit = 0;
                for (int i = 0; i < 4; ++i) {
                    const int h = hex_value(*p_++);
                    if (h < 0) fail(kIllegalEscape);
                    unit = static_cast<char16_t>(unit << 4 | h);
                }
                *out_++ = QChar(unit);
                return;
            }
            default:
                // Qt takes any other escaped byte as the character of that value ("\q" is "q").
                *out_++ = QChar(c);
                return;
        }
    }

    // At a byte of 0x80 or above: one strictly valid UTF-8 sequence (no overlong forms, no surrogates,
    // nothing above U+10FFFF).
    void parse_utf8() {
        const auto* s = reinterpret_cast<const unsigned char*>(p_);
        const std::ptrdiff_t left = end_ - p_;
        char32_t c = 0;
        int n = 0;
        char32_t min = 0;
        if (s[0] >= 0xc2 && s[0] < 0xe0) {
            n = 2, c = s[0] & 0x1f, min = 0x80;
        } else if (s[0] >= 0xe0 && s[0] < 0xf0) {
            n = 3, c = s[0] & 0x0f, min = 0x800;
        } else if (s[0] >= 0xf0 && s[0] < 0xf5) {
            n = 4, c = s[0] & 0x07, min = 0x10000;
        } else {
            fail(kIllegalUtf8);
        }
        if (left < n) fail(kIllegalUtf8);
        for (int i = 1; i < n; ++i) {
            if (!is_continuation(s[i])) fail(kIllegalUtf8);
            c = c << 6 | (s[i] & 0x3f);
        }
        if (c < min || (c >= 0xd800 && c <= 0xdfff) || c > 0x10ffff) fail(kIllegalUtf8);
        p_ += n;
        if (c >= 0x10000) {
            *out_++ = QChar(QChar::highSurrogate(c));
            *out_++ = QChar(QChar::lowSurrogate(c));
        } else {
            *out_++ = QChar(static_cast<char16_t>(c));
        }
    }

    // A repeated key keeps the place of its first appearance and the value of its last.
    static void drop_repeated_keys(Node::Members& members) {
        std::size_t kept = 0;
        if (members.size() <= kPairwiseKeyCheck) {
            for (std::size_t i = 0; i < members.size(); ++i) {
                std::size_t j = 0;
                while (j < kept && members[j].key != members[i].key) ++j;
                if (j < kept)
                    members[j].value = std::move(members[i].value);
                else if (kept++ != i)
                    members[kept - 1] = std::move(members[i]);
            }
        } else {
            QHash<QStringView, std::size_t> first;
            first.reserve(static_cast<qsizetype>(members.size()));
            for (std::size_t i = 0; i < members.size(); ++i) {
                const auto it = first.constFind(members[i].key);
                if (it != first.constEnd()) {
                    members[*it].value = std::move(members[i].value);
                } else {
                    first.insert(members[i].key, kept);
                    if (kept != i) members[kept] = std::move(members[i]);
                    ++kept;
                }
            }
        }
        members.erase(members.begin() + static_cast<std::ptrdiff_t>(kept), members.end());
    }

    const char* p_;
    const char* const end_;
    QChar* out_;
    // Values of the containers being read, nested ones after their parents': each container's are moved
    // into a vector of the exact size once it is complete.
    Node::Items items_;
    Node::Members members_;
};

bool Node::boolean() const {
    const bool* b = std::get_if<bool>(&v_);
    return b && *b;
}

double Node::number() const {
    if (const double* d = std::get_if<double>(&v_)) return *d;
    if (const qint64* i = std::get_if<qint64>(&v_)) return static_cast<double>(*i);
    return 0;
}

QStringView Node::text_view() const {
    const QStringView* s = std::get_if<QStringView>(&v_);
    return s ? *s : QStringView();
}

const Node::Items& Node::items() const {
    const Items* items = std::get_if<Items>(&v_);
    return items ? *items : kNoItems;
}

const Node::Members& Node::members() const {
    const Members* members = std::get_if<Members>(&v_);
    return members ? *members : kNoMembers;
}

const Node* Node::find(QLatin1StringView key) const {
    for (const Member& m : members())
        if (m.key == key) return &m.value;
    return nullptr;
}

const Node* Node::find(QStringView key) const {
    for (const Member& m : members())
        if (m.key == key) return &m.value;
    return nullptr;
}

QJsonValue Node::to_qt() const {
    switch (v_.index()) {
        case 1:
            return std::get<bool>(v_);
        case 2: {
            // Qt keeps an integral number as an integer; the same here, so that both compare alike.
            const double d = std::get<double>(v_);
            constexpr double kTwo63 = 9223372036854775808.0;
            if (d >= -kTwo63 && d < kTwo63 && std::trunc(d) == d) return static_cast<qint64>(d);
            return d;
        }
        case 3:
            return std::get<qint64>(v_);
        case 4:
            return std::get<QStringView>(v_).toString();
        case 5:
        case 6: {
            const QJsonDocument doc =
                QJsonDocument::fromJson(QByteArray::fromRawData(source_.data(), source_.size()));
            return is_list() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
        }
        default:
            return QJsonValue::Null;
    }
}

bool Node::same_as(const QJsonValue& v) const {
    switch (v_.index()) {
        case 1:
            return v.isBool() && v.toBool() == std::get<bool>(v_);
        case 2:
        case 3:
            return v.isDouble() && to_qt() == v;
        case 4:
            return v.isString() && v.toString() == std::get<QStringView>(v_);
        case 5: {
            if (!v.isArray()) return false;
            const QJsonArray a = v.toArray();
            const Items& items = std::get<Items>(v_);
            if (a.size() != static_cast<qsizetype>(items.size())) return false;
            for (qsizetype i = 0; i < a.size(); ++i)
                if (!items[i].same_as(a.at(i))) return false;
            return true;
        }
        case 6: {
            if (!v.isObject()) return false;
            const QJsonObject o = v.toObject();
            const Members& members = std::get<Members>(v_);
            if (o.size() != static_cast<qsizetype>(members.size())) return false;
            for (const Member& m : members) {
                auto it = o.constFind(m.key);
                if (it == o.constEnd()) {
                    // Qt's sorted lookup misses some keys that hold NUL characters, which its iteration
                    // and its own comparison still see: such a key is looked for one by one.
                    it = o.constBegin();
                    while (it != o.constEnd() && it.key() != m.key) ++it;
                }
                if (it == o.constEnd() || !m.value.same_as(*it)) return false;
            }
            return true;
        }
        default:
            return v.isNull();
    }
}

namespace {
// The text buffer of the last document that ended on this thread, for the next one: a frame's buffer is
// larger than what the allocator keeps at hand for quick reuse, and every frame needs one. One of a
// large frame (a Ready) is not kept.
constexpr qsizetype kKeptBufferChars = 64 * 1024;
thread_local QString spare_texts;
}  // namespace

Document::Document(const QByteArray& json) : source_(json) {
    // Decoded text never takes more UTF-16 units than it had UTF-8 bytes, so the buffer is made once.
    texts_.swap(spare_texts);
    texts_.resize(source_.size());
    Parser parser(source_.constData(), source_.constData() + source_.size(), texts_.data());
    root_ = parser.parse_document();
}

Document::~Document() {
    if (texts_.capacity() <= kKeptBufferChars && texts_.capacity() > spare_texts.capacity())
        spare_texts.swap(texts_);
}

Document Document::from_qt(const QJsonObject& object) {
    return Document(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

}  // namespace pelch::json
