// The message conversion alone: a typical message object (author with its user object, a mention
// token, a link and a custom emoji in the text, two reactions, one attachment, no replies).

#include "bench_main.h"
#include "client/pelch_client.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace pelch;

namespace {

// The ids must agree with the Ready that BM_ConvertMessage applies: UBOB, UCAROL, UME and CGENERAL
// are introduced there, while UALICE is described only by the "user" object embedded here.
QJsonObject typical_message() {
    const QJsonObject user{
        {"_id", "UALICE"},
        {"username", "alice"},
        {"discriminator", "1234"},
        {"display_name", "Alice"},
        {"pronouns", "she/her"},
        {"avatar", QJsonObject{{"_id", "AVALICE"}, {"tag", "avatars"}, {"filename", "a.png"}}}};
    // Reaction users are objects holding just an id, unlike the bare strings in "mentions":
    // users({"UBOB", "UME"}) gives [{"_id": "UBOB"}, {"_id": "UME"}].
    const auto users = [](std::initializer_list<const char*> ids) {
        QJsonArray a;
        for (const char* id : ids) a.append(QJsonObject{{"_id", id}});
        return a;
    };
    return QJsonObject{
        {"_id", "M0042"},
        {"channel", "CGENERAL"},
        {"author", "UALICE"},
        {"content", "hey <@UBOB>, the build in <#CGENERAL> is up: https://example.org/b/42 :EPARTY:"},
        {"mentions", QJsonArray{"UBOB"}},
        {"replies", QJsonArray{}},
        {"reactions", QJsonArray{QJsonObject{{"emoji_id", QString::fromUtf8("\U0001F44D")},
                                             {"users", users({"UBOB", "UME"})}},
                                 QJsonObject{{"emoji_id", "EWAVE"}, {"users", users({"UCAROL"})}}}},
        {"attachments", QJsonArray{QJsonObject{{"_id", "ATTSUNSET"},
                                               {"tag", "attachments"},
                                               {"filename", "sunset.png"},
                                               {"content_type", "image/png"},
                                               {"size", 48213}}}},
        {"user", user},
    };
}

// One client serves all iterations of a run, so anything a conversion leaves in it is still there
// for the next one.
void BM_ConvertMessage(benchmark::State& state) {
    PelchClient client;
    // The user UME, two others and the channel the text names, as a Ready brings them.
    QJsonArray users;
    for (const char* id : {"UBOB", "UCAROL", "UME"}) {
        // Dropping the leading U and lowering the rest turns "UBOB" into "bob".
        const QString name = QString(id).mid(1).toLower();
        // The relationship "User" marks UME as the signed-in account; the other two get "None".
        users.append(QJsonObject{{"_id", id},
                                 {"username", name},
                                 {"discriminator", "0001"},
                                 {"display_name", name},
                                 {"relationship", QString(id) == "UME" ? "User" : "None"}});
    }
    client._on_ready(QJsonObject{
        {"users", users},
        {"channels", QJsonArray{QJsonObject{
                         {"_id", "CGENERAL"}, {"name", "general"}, {"channel_type", "TextChannel"}}}}});
    // Built once before the loop, so that assembling the JSON is not timed.
    const QJsonObject msg = typical_message();
    for (auto _ : state) {
        MessageRecord r = client.convert_message(msg, "10:42");
        // Keeps the compiler from discarding the unused result. The record is also destroyed
        // inside the loop, so its destruction counts towards the time.
        benchmark::DoNotOptimize(r);
    }
}
// Ten repetitions are run, and only their aggregates, such as mean and standard deviation, are
// reported.
BENCHMARK(BM_ConvertMessage)->Unit(benchmark::kMicrosecond)->Repetitions(10)->ReportAggregatesOnly(true);

}  // namespace

PELCH_BENCHMARK_MAIN()
