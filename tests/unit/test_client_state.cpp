// The client's lookups: user directory, direct-message names, status text, request headers.
#include "client/pelch_client.h"
#include "core/settings.h"
#include "support/directory_access.h"
#include "support/test_main.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <memory>
#include <thread>

using namespace pelch;

namespace {

// Checks what a PelchClient answers from its directory, session fields and callback queue. Every
// test builds its own client, so no entry, token or connection flag carries over from one row to
// the next. The table-driven tests get their rows from the slot of the same name ending in _data,
// and the column names and types there must match the QFETCH lines. The later tests put one client
// through a series of changes, where each check relies on the steps before it. This helper gives
// each entry the discriminator "0001", so another value cannot come from a stored user.
UserEntry entry(const QString& username, const QString& display, const QString& pronouns = QString()) {
    return UserEntry{username, "0001", display, std::nullopt, pronouns};
}

}  // namespace

class TestClientState : public QObject {
    Q_OBJECT

private slots:
    void get_user_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("discriminator");
        QTest::addColumn<QString>("display");

        // An id that is not in the directory still gives a full view: the id serves as user name
        // and display name, and "0000" can only come from this fallback.
        QTest::newRow("unknown id") << "u404"
                                    << "u404"
                                    << "0000"
                                    << "u404";
        QTest::newRow("display name") << "u1"
                                      << "ann_acc"
                                      << "0001"
                                      << "Ann";
        QTest::newRow("pronouns added") << "u2"
                                        << "bo"
                                        << "0001"
                                        << "Bo (he/him)";
        QTest::newRow("empty display falls back to username") << "u3"
                                                              << "cy"
                                                              << "0001"
                                                              << "cy";
        // The fallback to the user name comes first and the pronouns are added to its result: ""
        // becomes "di", then "di (she/her)".
        QTest::newRow("empty display with pronouns") << "u4"
                                                     << "di"
                                                     << "0001"
                                                     << "di (she/her)";
    }

    void get_user() {
        QFETCH(QString, id);
        QFETCH(QString, username);
        QFETCH(QString, discriminator);
        QFETCH(QString, display);
        // All four users are stored for every row, so "u404" is looked up in a filled directory
        // and not in an empty one.
        PelchClient c;
        c.directory.put_user("u1", entry("ann_acc", "Ann"));
        c.directory.put_user("u2", entry("bo", "Bo", "he/him"));
        c.directory.put_user("u3", entry("cy", ""));
        c.directory.put_user("u4", entry("di", "", "she/her"));
        const UserView v = c.get_user(id);
        QCOMPARE(v.username, username);
        QCOMPARE(v.discriminator, discriminator);
        QCOMPARE(v.display_name, display);
    }

    void dm_name_data() {
        QTest::addColumn<QString>("my_id");
        QTest::addColumn<QByteArray>("channel");
        QTest::addColumn<QString>("expected");

        // The own id stands first in the list and must be skipped. The channel's name "n" is
        // ignored because another recipient exists.
        QTest::newRow("other recipient")
            << "me" << QByteArray(R"({"recipients": ["me", "u1"], "name": "n"})") << "Ann";
        QTest::newRow("other unknown user") << "me" << QByteArray(R"({"recipients": ["me", "zz"]})") << "zz";
        QTest::newRow("only me, named")
            << "me" << QByteArray(R"({"recipients": ["me"], "name": "Notes"})") << "Notes";
        QTest::newRow("only me, unnamed") << "me" << QByteArray(R"({"recipients": ["me"]})") << "DM";
        // An empty name counts like an absent one, so the label ends at the fixed "DM".
        QTest::newRow("no recipients") << "me" << QByteArray(R"({"name": ""})") << "DM";
        QTest::newRow("recipients null") << "me" << QByteArray(R"({"recipients": null, "name": "x"})") << "x";
        // With no own id there is nobody to skip: the first recipient, "me", gives the label
        // through its display name.
        QTest::newRow("own id unknown: first recipient")
            << QString() << QByteArray(R"({"recipients": ["me", "u1"]})") << "Me Myself";
    }

    // The label of a direct message as a Ready brings it.
    void dm_name() {
        QFETCH(QString, my_id);
        QFETCH(QByteArray, channel);
        QFETCH(QString, expected);
        PelchClient c;
        QJsonObject dm = QJsonDocument::fromJson(channel).object();
        // The fields that are the same for every row are added here, so the rows hold only
        // recipients and name.
        dm.insert("_id", "d1");
        dm.insert("channel_type", "DirectMessage");
        QJsonObject me{{"_id", "me"}, {"username", "me_acc"}, {"display_name", "Me Myself"}};
        // This relationship is what tells the client which user is its own. Left out, my_user_id()
        // stays empty, as the last row needs.
        if (my_id == "me") me.insert("relationship", "User");
        const QJsonArray users{QJsonObject{{"_id", "u1"}, {"username", "ann"}, {"display_name", "Ann"}}, me};
        c._on_ready(QJsonObject{{"users", users}, {"channels", QJsonArray{dm}}});
        // Checked before the label, because the choice of recipient depends on the own id.
        QCOMPARE(c.directory.my_user_id(), my_id);
        const QList<Directory::ListedDm> dms = c.directory.lists().dms;
        // Must come before first(), which needs a list that is not empty; a failed QCOMPARE leaves
        // the test here.
        QCOMPARE(dms.size(), 1);
        QCOMPARE(dms.first().label, expected);
    }

    void status_text_data() {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("expected");
        QTest::newRow("connected with name") << true << "ann"
                                             << "Connected | ann";
        // Without a name the separator goes too; the next row expects the same for a null string.
        QTest::newRow("connected, empty name") << true << ""
                                               << "Connected";
        QTest::newRow("connected, absent name") << true << QString() << "Connected";
        QTest::newRow("disconnected with name") << false << "ann"
                                                << "Disconnected";
        // U+202E turns the text direction and U+200B has no width; both must be gone from the
        // status text.
        QTest::newRow("hidden characters in the name") << true << "\u202eann\u200b"
                                                       << "Connected | ann";
    }

    void status_text() {
        QFETCH(bool, connected);
        QFETCH(QString, username);
        QFETCH(QString, expected);
        PelchClient c;
        c.connected = connected;
        c.session_username = username;
        QCOMPARE(c._get_status_text(), expected);
    }

    // The count is the number of headers expected: two fixed ones, and a third only when the token
    // is neither empty nor null.
    void headers_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<int>("count");
        QTest::newRow("token") << "tok" << 3;
        QTest::newRow("empty token") << "" << 2;
        QTest::newRow("absent token") << QString() << 2;
    }

    void headers() {
        QFETCH(QString, token);
        QFETCH(int, count);
        // Starts from the regular endpoints and replaces only the origin, so the Origin header can
        // be compared with a known value.
        Endpoints e = build_endpoints();
        e.web_origin = "https://origin.example";
        set_endpoints_for_testing(e);
        PelchClient c;
        c.session_token = token;
        const net::Headers h = c._get_headers();
        QCOMPARE(int(h.size()), count);
        // Comparing by index fixes the order as well: content type, origin, then token.
        QCOMPARE(h[0], std::make_pair(QByteArray("Content-Type"), QByteArray("application/json")));
        QCOMPARE(h[1], std::make_pair(QByteArray("Origin"), QByteArray("https://origin.example")));
        // With two headers h[2] would lie past the end, so the count decides whether it is read.
        if (count == 3) QCOMPARE(h[2], std::make_pair(QByteArray("X-Session-Token"), token.toUtf8()));
        // A new map on every call: changing the token shows at the next call.
        c.session_token = "other";
        // The token header is the last one, also in the rows that began without a token, since
        // "other" is not empty.
        QCOMPARE(c._get_headers().back().second, QByteArray("other"));
    }

    void user_directory_keeps_insertion_order() {
        PelchClient c;
        c.directory.put_user("b", entry("b", "B"));
        c.directory.put_user("a", entry("a", "A"));
        c.directory.put_user("b", entry("b2", "B2"));  // replacing keeps the place
        QStringList order;
        for (const auto& [id, e] : test::state_of(c.directory).users) order << id + "=" + e.username;
        // Sorting by id would put "a" first; "b" leads because it was inserted first, and it
        // carries the replaced user name "b2".
        QCOMPARE(order, (QStringList{"b=b2", "a=a"}));
    }

    // The label a user is shown with follows every way the directory changes: a look-alike (a name
    // that differs only by what draws nothing) adds the user names, and they go with it.
    void shown_labels_follow_the_directory() {
        PelchClient c;
        Directory& d = c.directory;
        // Asks the directory anew at each call, so each check below sees the state after the
        // latest change.
        const auto labels = [&d] { return QStringList{d.shown_label("u1"), d.shown_label("u2")}; };
        d.put_user("u1", entry("ann", "Ann"));
        QCOMPARE(labels(), (QStringList{"Ann", "u2"}));
        // Only u2 is written, yet the label of u1 must change too, as both now look like "Ann".
        d.put_user("u2", entry("ann2", "Ann\u200b"));
        QCOMPARE(labels(), (QStringList{"Ann \u00b7 ann", "Ann \u00b7 ann2"}));
        d.put_user("u2", entry("ann2", "Annie"));
        QCOMPARE(labels(), (QStringList{"Ann", "Annie"}));
        // Only u3 is new here. The entry offered for u2 is not taken, so u2 stays "Annie", while
        // u3 now looks like u1.
        d.add_missing_users({{"u3", entry("ann3", "A\u200dnn")}, {"u2", entry("ann2", "Ann")}});
        QCOMPARE(labels(), (QStringList{"Ann \u00b7 ann", "Annie"}));
        // The Ready renames u3, which ends the clash. It does not list u1 and u2, and their
        // entries stay.
        c._on_ready(QJsonObject{{"users", QJsonArray{QJsonObject{{"_id", "u3"}, {"username", "cat"}}}}});
        QCOMPARE(labels(), (QStringList{"Ann", "Annie"}));
        d.put_user("u2", entry("ann2", "Ann", "she/her"));  // pronouns make another label
        QCOMPARE(labels(), (QStringList{"Ann", "Ann (she/her)"}));
        // Changes the state without put_user(), and the labels must follow all the same. The marks
        // around "Ann" draw nothing, so u4 clashes with u1.
        test::edit(d, [](Directory::State& s) { s.users.insert("u4", entry("", "\u2067Ann\u2069")); });
        QCOMPARE(labels(), (QStringList{"Ann \u00b7 ann", "Ann (she/her)"}));
        QCOMPARE(d.shown_label("u4"), QString("Ann \u00b7 u4"));  // no user name: the id
        QCOMPARE(d.shown_label("zz\u200b"), QString("zz"));       // unknown: the id, as shown
        d.clear(1);
        QCOMPARE(labels(), (QStringList{"u1", "u2"}));
        // No clash from before the clear may linger: "Ann" stands alone again.
        d.put_user("u1", entry("ann", "Ann"));
        QCOMPARE(d.shown_label("u1"), QString("Ann"));
    }

    // A mention's label is kept after the message text it was read from has gone: the next message
    // with the same token finds it (the address sanitizer sees a kept id that pointed into the text).
    void mention_labels_outlive_the_message_text() {
        PelchClient c;
        c.directory.put_user("UANN", entry("ann", "Ann"));
        // The first round makes the labels; the later ones must find them again after the text
        // that first held the ids was freed.
        for (int i = 0; i < 3; ++i) {
            // Held by pointer so that the string can be destroyed at a chosen point, before the
            // lookups below.
            auto text = std::make_unique<QString>(QStringLiteral("hi <@UANN> <@UNOBODY> number %1").arg(i));
            QCOMPARE(c.directory.message_text(*text).content,
                     QStringLiteral("hi @Ann @UNOBODY number %1").arg(i));
            text.reset();
            QCOMPARE(c.directory.shown_label(QStringLiteral("UANN")), QString("Ann"));
            // An unknown id's label is made of the id, which pointed into the text as well.
            QCOMPARE(c.directory.shown_label(QStringLiteral("UNOBODY")), QString("UNOBODY"));
        }
    }

    // Callbacks a client queued for the UI thread run while it lives and are dropped once it is gone,
    // also when queued from another thread.
    void queued_callbacks_end_with_the_client() {
        // The callbacks hold a reference to this counter, so it is declared before the client and
        // outlives it.
        int ran = 0;
        auto client = std::make_unique<PelchClient>();
        client->post_ui([&] { ++ran; });
        QCoreApplication::processEvents();
        QCOMPARE(ran, 1);

        client->post_ui([&] { ++ran; });
        // Joined before the client is destroyed, so the other thread is finished with it by then.
        std::thread([&] { client->post_ui([&] { ++ran; }); }).join();
        client->post_ui_later(1, [&] { ++ran; });
        client.reset();
        // Runs the event loop long enough for the delayed callback to come due. Had the three
        // pending callbacks survived, the count would be 4.
        QTest::qWait(20);
        QCOMPARE(ran, 1);
    }
};

PELCH_TEST_GUILESS_MAIN(TestClientState)
#include "test_client_state.moc"
