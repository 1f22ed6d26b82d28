// The one reader of the service's user objects, for each place one comes from, and its quick check
// against a known entry, which must agree with it.
#include "core/json_doc.h"
#include "core/json_read.h"
#include "core/user_entry.h"
#include "support/test_main.h"

#include <QJsonObject>
#include <QTest>

using namespace pelch;

// Feeds small JSON objects to read_user and holds the outcome against reads_as. Each row of the
// main table pairs an object with the UserDefaults of its source; the slot reads the entry, then
// alters one field at a time to see the quick check refuse it. The remaining slots cover members
// of the wrong kind, where one function throws and the other answers false, and reuse of a cached
// avatar. The declaration here lets UserDefaults be a column type and has to stand at global
// scope.
Q_DECLARE_METATYPE(pelch::UserDefaults)

namespace {

// Pronouns default to a null QString, which differs from an empty one, and avatar to no value.
// avatar_text is not set, so the table rows do not check it.
UserEntry entry(const QString& username, const QString& discriminator, const QString& display_name,
                std::optional<QJsonValue> avatar = std::nullopt, const QString& pronouns = QString()) {
    return {username, discriminator, display_name, std::move(avatar), pronouns};
}

}  // namespace

class TestUserEntry : public QObject {
    Q_OBJECT

private slots:
    void reading_data() {
        QTest::addColumn<UserDefaults>("defaults");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<UserEntry>("expected");
        const UserDefaults ready = UserDefaults::of_ready();
        const UserDefaults message = UserDefaults::of_message_user("U7");
        const UserDefaults author = UserDefaults::of_author("U7");
        QTest::newRow("ready: everything")
            << ready
            << QByteArray(R"({"username": "ann", "discriminator": "0042",)"
                          R"( "display_name": "Ann", "avatar": {"_id": "A1"},)"
                          R"( "pronouns": "she/her"})")
            << entry("ann", "0042", "Ann", QJsonObject{{"_id", "A1"}}, "she/her");
        QTest::newRow("ready: nothing") << ready << QByteArray("{}") << entry("Unknown", "0000", "Unknown");
        QTest::newRow("ready: nulls")
            << ready
            << QByteArray(R"({"username": null, "discriminator": null,)"
                          R"( "display_name": null, "avatar": null, "pronouns": null})")
            << entry("Unknown", "0000", "Unknown");
        QTest::newRow("ready: an empty name stays empty")
            << ready << QByteArray(R"({"username": "", "display_name": ""})") << entry("", "0000", "");
        // Under the message defaults an empty name is replaced by U7, whereas empty pronouns are
        // kept as empty, not null.
        QTest::newRow("message: an empty name is the author id")
            << message << QByteArray(R"({"username": "", "display_name": "", "pronouns": ""})")
            << entry("U7", "0000", "U7", std::nullopt, "");
        // The display name falls back to the user name just read, not to the id U7.
        QTest::newRow("message: a missing display name is the user name")
            << message << QByteArray(R"({"username": "bob", "pronouns": "he"})")
            << entry("bob", "0000", "bob", std::nullopt, "he");
        QTest::newRow("message: an empty discriminator stays empty")
            << message << QByteArray(R"({"discriminator": ""})") << entry("U7", "", "U7");
        QTest::newRow("author: its pronouns are not read")
            << author << QByteArray(R"({"username": "cy", "avatar": "a.png", "pronouns": "they"})")
            << entry("cy", "0000", "cy", QJsonValue("a.png"));
    }
    void reading() {
        QFETCH(UserDefaults, defaults);
        QFETCH(QByteArray, json);
        QFETCH(UserEntry, expected);
        const json::Document doc(json);
        const UserEntry got = read_user(doc.root(), defaults);
        QVERIFY(same_user(got, expected));
        // QString's == treats null and empty as equal, so the difference between absent and empty
        // pronouns needs its own comparison.
        QCOMPARE(got.pronouns.isNull(), expected.pronouns.isNull());
        // The quick check agrees: the same object reads as what it gives, and as nothing else.
        QVERIFY(reads_as(doc.root(), defaults, got));
        const auto differs = [&](auto change) {
            UserEntry other = got;
            change(other);
            return !reads_as(doc.root(), defaults, other);
        };
        QVERIFY(differs([](UserEntry& e) { e.username += 'x'; }));
        QVERIFY(differs([](UserEntry& e) { e.discriminator += 'x'; }));
        QVERIFY(differs([](UserEntry& e) { e.display_name += 'x'; }));
        // Turns null into empty and anything else into null, so reads_as must keep absent and
        // empty pronouns apart.
        QVERIFY(differs([](UserEntry& e) { e.pronouns = e.pronouns.isNull() ? QString("") : QString(); }));
        // Only avatar changes; avatar_text stays as read. Equal text must therefore not be enough
        // when the entry holds no avatar.
        QVERIFY(
            differs([](UserEntry& e) { e.avatar = e.avatar ? std::nullopt : std::optional(QJsonValue(1)); }));
    }

    // A member of the wrong kind is refused by the reader and never taken as the same user.
    void wrong_kinds_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("username") << QByteArray(R"({"username": 5})");
        QTest::newRow("discriminator") << QByteArray(R"({"discriminator": []})");
        QTest::newRow("display name") << QByteArray(R"({"display_name": {}})");
        QTest::newRow("pronouns") << QByteArray(R"({"pronouns": true})");
    }
    void wrong_kinds() {
        QFETCH(QByteArray, json);
        const json::Document doc(json);
        const UserDefaults defaults = UserDefaults::of_message_user("U7");
        QVERIFY_THROWS_EXCEPTION(json::JsonError, read_user(doc.root(), defaults));
        // This entry is what the defaults alone give, so a member of the wrong kind must not pass
        // for a missing one, and the answer is false without an exception.
        QVERIFY(!reads_as(doc.root(), defaults, entry("U7", "0000", "U7")));
    }

    // An avatar equal to the cached one is taken from the cache, by its text or by its value.
    void avatars_come_from_the_cache() {
        const json::Document first(R"({"avatar": {"_id": "A1", "tag": "avatars"}})");
        const UserEntry cached = read_user(first.root(), UserDefaults::of_ready());
        QCOMPARE(cached.avatar_text, QByteArray(R"({"_id": "A1", "tag": "avatars"})"));
        const json::Document reordered(R"({"avatar": {"tag": "avatars", "_id": "A1"}})");
        // The members are swapped, so the texts differ and equality rests on the parsed values,
        // where QJsonObject ignores order.
        const UserEntry again = read_user(reordered.root(), UserDefaults::of_ready(), &cached);
        QVERIFY(again.avatar == cached.avatar);
        // The new entry carries its own document's spelling, not the cached one.
        QCOMPARE(again.avatar_text, QByteArray(R"({"tag": "avatars", "_id": "A1"})"));
        QVERIFY(reads_as(reordered.root(), UserDefaults::of_ready(), cached));
        // The names are missing from both documents and get equal defaults, leaving the avatar as
        // the sole difference.
        const json::Document other(R"({"avatar": {"_id": "A2"}})");
        QVERIFY(!reads_as(other.root(), UserDefaults::of_ready(), cached));
    }
};

PELCH_TEST_APPLESS_MAIN(TestUserEntry)
#include "test_user_entry.moc"
