/*
 * Checks the helpers that turn raw message data into text: time labels, which depend on the age of
 * a time, and the replacement or detection of mention tokens. format_time gets a fixed "now" in
 * most tests, so its labels do not depend on when they run. parse_mentions rewrites channel tokens
 * first and user tokens second, taking names from a table and a lookup function, while names_user
 * only answers whether a text holds one user's token.
 */
#include "core/text_format.h"
#include "support/test_main.h"

#include <QJsonValue>
#include <QTest>

using pelch::format_time;
using pelch::parse_mentions;
using pelch::UserView;

namespace {

// A Wednesday, noon UTC.
QDateTime fixed_now() {
    return QDateTime(QDate(2024, 1, 10), QTime(12, 0), Qt::UTC);
}

// Stands in for the user store. u2 has no display name, u3 has one that looks like a channel
// token, and an unknown id comes back as its own name, which is why "<@nobody>" becomes "@nobody".
UserView lookup(const QString& id) {
    if (id == "u1") return {"ann", "0001", "Ann"};
    if (id == "u2") return {"bob", "0002", ""};
    if (id == "u3") return {"cat", "0003", "Cat <#c1>"};
    return {id, "0000", id};
}

}  // namespace

class TestTextFormat : public QObject {
    Q_OBJECT

private slots:
    void format_time_labels_data() {
        QTest::addColumn<QString>("iso");
        QTest::addColumn<QString>("label");

        QTest::newRow("now itself") << "2024-01-10T12:00:00Z"
                                    << "12:00pm";
        QTest::newRow("midnight is 12am") << "2024-01-10T00:00:00+00:00"
                                          << "12:00am";
        // The age is one microsecond under 24 hours. QDateTime keeps only milliseconds, so
        // dropping the rest would make it exactly a day and give "tue 12:00pm".
        QTest::newRow("one microsecond short of a day") << "2024-01-09T12:00:00.000001Z"
                                                        << "12:00pm";
        // The limits belong to the older form: 24 hours exactly already gets the weekday, and
        // seven days exactly gets the date.
        QTest::newRow("exactly one day") << "2024-01-09T12:00:00Z"
                                         << "tue 12:00pm";
        // One second short of seven days, so the weekday form still applies although it names the
        // same weekday as today.
        QTest::newRow("six days and change") << "2024-01-03T12:00:01Z"
                                             << "wed 12:00pm";
        QTest::newRow("exactly seven days") << "2024-01-03T12:00:00Z"
                                            << "2024-01-03";
        // A time ahead of "now" never gets the short form, not even by a second. It gets the
        // weekday however far ahead it is, as the next row shows.
        QTest::newRow("one second ahead") << "2024-01-10T12:00:01Z"
                                          << "wed 12:00pm";
        QTest::newRow("years ahead") << "2030-05-05T09:05:00+00:00"
                                     << "sun 09:05am";
        QTest::newRow("blank separator") << "2024-01-10 09:05:00+00:00"
                                         << "09:05am";
        QTest::newRow("millisecond fraction") << "2024-01-10T11:59:59.999+00:00"
                                              << "11:59am";
        // This is 23:30 UTC on the 9th, 12.5 hours ago. The age is worked out from the instant,
        // but the label shows the clock of the offset in the text.
        QTest::newRow("own offset wall clock") << "2024-01-10T01:30:00+02:00"
                                               << "01:30am";
        // In UTC this is still Friday 22:30; the weekday follows the text's own offset.
        QTest::newRow("own offset weekday") << "2024-01-06T00:30:00+02:00"
                                            << "sat 12:30am";
        QTest::newRow("negative offset") << "2024-01-09T20:00:00-05:00"
                                         << "08:00pm";
        // Already 2 January in UTC, but the date as written is shown.
        QTest::newRow("own offset date") << "2024-01-01T23:30:00-05:00"
                                         << "2024-01-01";
        QTest::newRow("old date") << "2019-07-04T08:00:00.5Z"
                                  << "2019-07-04";
    }
    void format_time_labels() {
        QFETCH(QString, iso);
        QFETCH(QString, label);
        QCOMPARE(format_time(iso, fixed_now()), label);
    }

    void format_time_failures_data() {
        QTest::addColumn<QString>("iso");
        QTest::newRow("date alone") << "2024-01-02";
        // Without an offset the instant is unknown, and no zone is assumed for it.
        QTest::newRow("no offset") << "2024-01-02T15:04:05";
        QTest::newRow("no offset with fraction") << "2024-01-02T15:04:05.123";
        QTest::newRow("empty") << "";
        QTest::newRow("null") << QString();
        QTest::newRow("message id") << "01HQZ3K8Y2M4N6P8R0T2V4X6Z8";
        QTest::newRow("no such day") << "2024-02-30T10:00:00Z";
        // Not read as midnight of the following day.
        QTest::newRow("hour 24") << "2024-01-10T24:00:00Z";
        // The whole text has to match: a valid start is not enough.
        QTest::newRow("trailing text") << "2024-01-10T10:00:00Z tomorrow";
        QTest::newRow("lower-case z") << "2024-01-10T10:00:00z";
    }
    void format_time_failures() {
        QFETCH(QString, iso);
        const QString label = format_time(iso, fixed_now());
        QVERIFY(label.isEmpty());
        QVERIFY(!label.isNull());  // callers print it as it is
    }

    void format_time_of_json_members() {
        // The overload for JSON members lets callers pass a member unchecked: null, a missing
        // member and a number all give empty text, and only a string is parsed.
        QCOMPARE(format_time(QJsonValue(QJsonValue::Null), fixed_now()), QString(""));
        QCOMPARE(format_time(QJsonValue(QJsonValue::Undefined), fixed_now()), QString(""));
        QCOMPARE(format_time(QJsonValue(1704888000), fixed_now()), QString(""));
        QCOMPARE(format_time(QJsonValue(QStringLiteral("2024-01-10T10:00:00Z")), fixed_now()),
                 QString("10:00am"));
    }

    void format_time_reads_the_clock() {
        // Half an hour ago, written at +05:30: the label is that offset's wall clock.
        const QDateTime then = QDateTime::currentDateTimeUtc().addSecs(-1800);
        // 5 * 3600 + 1800 = 19800 seconds, the +05:30 that is appended to the text below.
        const QDateTime there = then.toOffsetFromUtc(5 * 3600 + 1800);
        const QString iso = there.toString("yyyy-MM-ddTHH:mm:ss") + "+05:30";
        // No "now" is passed, so the current clock is used. Half an hour is always within the
        // day-long range of the short form, even just after midnight.
        QCOMPARE(format_time(iso), there.toString("hh:mmAP").toLower());
    }

    void time_of_day_label_data() {
        QTest::addColumn<QTime>("time");
        QTest::addColumn<QString>("label");
        QTest::newRow("just after midnight") << QTime(0, 5) << "12:05am";
        // Seconds are dropped, not rounded: 09:00:59 stays 09:00am, and the last row stays
        // 11:59pm.
        QTest::newRow("morning") << QTime(9, 0, 59) << "09:00am";
        QTest::newRow("noon") << QTime(12, 0) << "12:00pm";
        QTest::newRow("afternoon") << QTime(15, 7) << "03:07pm";
        QTest::newRow("last minute") << QTime(23, 59, 59, 999) << "11:59pm";
    }
    void time_of_day_label() {
        QFETCH(QTime, time);
        QFETCH(QString, label);
        QCOMPARE(pelch::time_of_day_label(time), label);
    }

    // Worked out once a second: it must still be the label of the clock as it reads now.
    void current_time_of_day_label_is_the_clock() {
        // The minute can turn between the calls, so the label may match the reading on either
        // side. Repeating at once gives a remembered label the chance to be used.
        for (int i = 0; i < 3; ++i) {
            const QString before = pelch::time_of_day_label(QTime::currentTime());
            const QString label = pelch::current_time_of_day_label();
            const QString after = pelch::time_of_day_label(QTime::currentTime());
            QVERIFY2(label == before || label == after, qPrintable(label + " / " + before));
        }
    }

    void parse_mentions_data() {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("expected");

        QTest::newRow("plain") << "hello there"
                               << "hello there";
        // Only "<@" or "<#" opens a token; other brackets are ordinary text.
        QTest::newRow("brackets without tokens") << "a < b <> c <x> @#"
                                                 << "a < b <> c <x> @#";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("known channel") << "see <#c2>"
                                       << "see #random";
        // A channel missing from the table is shown by its id, so no token is left raw.
        QTest::newRow("unknown channel") << "see <#c9>"
                                         << "see #c9";
        QTest::newRow("display name") << "hi <@u1>!"
                                      << "hi @Ann!";
        QTest::newRow("empty display name") << "<@u2>"
                                            << "@bob";
        QTest::newRow("unknown user") << "<@nobody>"
                                      << "@nobody";
        // A token without an id is no token and keeps its brackets.
        QTest::newRow("empty user token") << "a <@> b"
                                          << "a <@> b";
        QTest::newRow("empty channel token") << "a <#> b"
                                             << "a <#> b";
        QTest::newRow("no closing bracket") << "a <@u1 b"
                                            << "a <@u1 b";
        QTest::newRow("several, text kept") << "  <@u1>,<#c2>  and\t<@u2>ü😀<#c9>."
                                            << "  @Ann,#random  and\t@bobü😀#c9.";
        QTest::newRow("adjacent") << "<@u1><@u1>"
                                  << "@Ann@Ann";
        // The name of c3 contains a user token, and because users are replaced after channels,
        // that token is replaced as well.
        QTest::newRow("channel name with a user token") << "<#c3>"
                                                        << "#team-@Ann";
        // The reverse does not happen: the channel pass is over when this name is inserted, so
        // "<#c1>" stays although c1 is known.
        QTest::newRow("display name with a channel token") << "<@u3>"
                                                           << "@Cat <#c1>";
        // A token's id is everything up to the first '>' after its opening, openings included.
        QTest::newRow("opening inside a user token") << "<@<@u1>"
                                                     << "@<@u1";
        // The id runs to the first closing bracket and is "c2<#c1", which no channel has, so it is
        // shown as it is.
        QTest::newRow("opening inside a channel token") << "<#c2<#c1>"
                                                        << "#c2<#c1";
        // The scan has to go on after an empty token, or the mention of u2 would be missed.
        QTest::newRow("empty token, then a token") << "<@>u1> <@u2>"
                                                   << "<@>u1> @bob";
        QTest::newRow("line break inside a token") << "<@u\n1> <#c\n2>"
                                                   << "@u\n1 #c\n2";
        // Channels are rewritten first, so the user token loses its closing bracket.
        QTest::newRow("token closed only at the end") << "<@u1 <#c2 end>"
                                                      << "<@u1 #c2 end";
    }
    void names_user_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("user_id");

        QTest::newRow("plain") << "hello there"
                               << "u1";
        QTest::newRow("the token") << "hi <@u1>!"
                                   << "u1";
        QTest::newRow("at the start and end") << "<@u1>"
                                              << "u1";
        // The closing bracket is part of the match; otherwise u1 would be found in every id that
        // starts with it.
        QTest::newRow("another user") << "hi <@u12>"
                                      << "u1";
        QTest::newRow("id is a prefix") << "hi <@u1"
                                        << "u1";
        // A failed match at the first opening must not end the search.
        QTest::newRow("unclosed, then closed") << "<@u1 <@u1>"
                                               << "u1";
        // This counts as naming u1, while parse_mentions reads the same text as a user with the id
        // "<@u1".
        QTest::newRow("inside a longer token") << "<@<@u1>"
                                               << "u1";
        QTest::newRow("channel token") << "<#u1>"
                                       << "u1";
        QTest::newRow("lone openings") << "< <@ <"
                                       << "u1";
        // A plain search for "<@>" would succeed here, so an empty id has to be ruled out first.
        QTest::newRow("empty id") << "<@>"
                                  << "";
        QTest::newRow("empty text") << ""
                                    << "u1";
        QTest::newRow("after an emoji") << QString::fromUtf8("\U0001F600<@u1>") << "u1";
    }
    void names_user() {
        QFETCH(QString, text);
        QFETCH(QString, user_id);
        // The scan must answer as a plain search for the whole token does.
        const bool plain = !user_id.isEmpty() && text.contains("<@" + user_id + '>');
        QCOMPARE(pelch::names_user(text, user_id), plain);
    }

    void parse_mentions() {
        QFETCH(QString, content);
        QFETCH(QString, expected);
        // c9 is left out on purpose of this table, for the rows about unknown channels.
        const QHash<QString, QString> channels{{"c1", "general"}, {"c2", "random"}, {"c3", "team-<@u1>"}};
        // The leading colons reach the function brought in at the top of the file, as the slot of
        // the same name hides it here.
        QCOMPARE(::parse_mentions(content, channels, lookup), expected);
    }

    // A text of many tokens for users with huge names grows by a bounded factor, and a user named
    // a hundred thousand times is looked up once.
    void parse_mentions_of_many_tokens_and_huge_names() {
        const QString huge(1000000, 'n');
        int lookups = 0;
        const auto counting = [&](const QString& id) {
            ++lookups;
            return id == "big" ? UserView{"big", "0001", huge} : lookup(id);
        };
        // An inserted name is cut to 200 characters and an ellipsis. Each 7-character token thus
        // grows to 203 at most, where the full name would give a text of 100,000 million
        // characters.
        const QString name = "@" + huge.left(200) + QChar(0x2026);
        const QString out = ::parse_mentions(QString("<@big> ").repeated(100000), {}, counting);
        QCOMPARE(out, (name + ' ').repeated(100000));
        QCOMPARE(lookups, 1);

        // Distinct users beyond those remembered are each still named.
        QString many, expected;
        // Each new user is followed by u1, so u1 has to stay remembered while the others come and
        // go.
        for (int i = 0; i < 1000; ++i) {
            many += QStringLiteral("<@x%1><@u1>").arg(i);
            expected += QStringLiteral("@x%1@Ann").arg(i);
        }
        // The counter still holds the lookup from the first part.
        lookups = 0;
        QCOMPARE(::parse_mentions(many, {}, counting), expected);
        // 1000 distinct users and one lookup for u1. Forgetting u1 along the way would push the
        // count above this.
        QVERIFY(lookups <= 1001);
        // An unknown channel's id is used as its name, and the same limit applies to it.
        QCOMPARE(::parse_mentions("<#" + huge + ">", {}, lookup), "#" + huge.left(200) + QChar(0x2026));
    }
};

PELCH_TEST_APPLESS_MAIN(TestTextFormat)
#include "test_text_format.moc"
