// pelch_devserver: the local stand-in for the chat service, for the demo. Runs until killed.

#include "dev_server.h"

#include "core/log.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>

namespace {

// Leaves `port` untouched on failure. The range is checked before the narrowing cast, because
// 65536 would otherwise wrap to 0 and quietly mean "any free port". toUInt refuses empty text,
// words and negative numbers through `ok`.
bool parse_port(const QString& text, quint16* port) {
    bool ok = false;
    const uint n = text.toUInt(&ok);
    if (!ok || n > 65535) return false;
    *port = static_cast<quint16>(n);
    return true;
}

}  // namespace

// Reads the options, starts the server, loads the update files and then stays in the event loop. A
// bad option value or an unusable update folder ends with code 2, a server that does not start
// with code 1.
int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("pelch_devserver");

    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Local stand-in for the chat service (HTTPS REST and WSS events on 127.0.0.1).");
    parser.addHelpOption();
    const QCommandLineOption cert_dir(QStringLiteral("cert-dir"), "Folder with ca.pem and server.pem/.key.",
                                      "dir", pelch::dev::default_cert_dir());
    const QCommandLineOption port(QStringLiteral("port"), "HTTPS port (0 = any free port).", "port", "8443");
    const QCommandLineOption ws_port(QStringLiteral("ws-port"),
                                     "WSS port of the event socket (0 = any free port).", "port", "8444");
    const QCommandLineOption demo(QStringLiteral("demo"),
                                  "Run the bot that talks, reacts and types now and then.");
    const QCommandLineOption update_dir(
        QStringLiteral("update-dir"),
        "Serve the files of this folder under /updates (version.txt, update.txt, pelch_client and its "
        "signature pelch_client.sig over it and the version, made with scripts/sign-update.sh KEY "
        "pelch_client VERSION).",
        "dir");
    const QCommandLineOption history_delay(QStringLiteral("history-delay-ms"),
                                           "Answer every request for a channel's history this much later.",
                                           "ms", "0");
    const QCommandLineOption older_history(
        QStringLiteral("older-history"),
        "Messages of the general channel before its last few (at most 9999).", "count", "320");
    parser.addOptions({cert_dir, port, ws_port, demo, update_dir, history_delay, older_history});
    // Ends the program by itself for --help and for unknown options, so the code below sees known
    // options only. Their values are still plain text and are checked one by one.
    parser.process(app);

    pelch::dev::Options options;
    options.cert_dir = parser.value(cert_dir);
    options.demo_bot = parser.isSet(demo);
    if (!parse_port(parser.value(port), &options.https_port) ||
        !parse_port(parser.value(ws_port), &options.wss_port)) {
        std::fprintf(stderr, "pelch_devserver: a port must be a number from 0 to 65535\n");
        return 2;
    }
    // A failed toInt also gives 0, which is a valid delay, so the flag is what tells "0" from
    // "abc".
    bool delay_ok = false;
    options.history_delay_ms = parser.value(history_delay).toInt(&delay_ok);
    if (!delay_ok || options.history_delay_ms < 0) {
        std::fprintf(stderr, "pelch_devserver: --history-delay-ms takes a number of milliseconds\n");
        return 2;
    }
    bool older_ok = false;
    options.older_history = parser.value(older_history).toInt(&older_ok);
    // Both ends are allowed: 0 and 9999 pass, -1 and 10000 end the program.
    if (!older_ok || options.older_history < 0 || options.older_history > 9999) {
        std::fprintf(stderr, "pelch_devserver: --older-history takes a count from 0 to 9999\n");
        return 2;
    }
    options.log = [](const QString& line) { pelch::log_line(line); };

    // Made only after every option has been checked, so a bad value never gets as far as opening a
    // port.
    pelch::dev::DevServer server(options);
    if (!server.start()) {
        std::fprintf(stderr, "pelch_devserver: could not start (certificates in %s?)\n",
                     qPrintable(options.cert_dir));
        return 1;
    }
    // The files go to a server that is already started. Returning early from here destroys it,
    // since it is a local of main.
    if (parser.isSet(update_dir)) {
        const QDir dir(parser.value(update_dir));
        // Lists plain files only, without subfolders or hidden files. A missing folder gives the
        // same empty list as an empty one, hence the separate exists() check.
        const QStringList names = dir.entryList(QDir::Files);
        if (!dir.exists()) {
            std::fprintf(stderr, "pelch_devserver: no folder %s\n", qPrintable(dir.path()));
            return 2;
        }
        for (const QString& name : names) {
            QFile file(dir.filePath(name));
            if (!file.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "pelch_devserver: cannot read %s\n", qPrintable(file.fileName()));
                return 2;
            }
            server.set_update_file(name, file.readAll());
        }
        pelch::log_line("devserver: update files " + names.join(", ") + " from " + dir.absolutePath());
    }
    // Asked of the started server rather than read from the options, because a port given as 0
    // gets its real number only when the server listens.
    const pelch::Endpoints e = server.endpoints();
    pelch::log_line("devserver: REST on " + e.web_origin + ", events on " + e.ws_url + ", CA " + e.ca_bundle);
    pelch::log_line(
        QString("devserver: demo account %1 / %2").arg(pelch::dev::kDemoEmail, pelch::dev::kDemoPassword));
    // The server is a local of main and therefore lives as long as this loop runs.
    return QCoreApplication::exec();
}
