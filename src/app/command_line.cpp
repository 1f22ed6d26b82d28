#include "app/command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

namespace pelch {

namespace {

struct Options {
    QCommandLineParser parser;
    QCommandLineOption help = QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")},
                                                 QStringLiteral("Displays help on commandline options."));
    QCommandLineOption version = QCommandLineOption({QStringLiteral("v"), QStringLiteral("version")},
                                                    QStringLiteral("Displays version information."));

    Options() {
        parser.setApplicationDescription(QStringLiteral("Pelch: a desktop chat client."));
        // "-platform" is Qt's option, not -p -l -a ...; and "-reverse" must not read as -v.
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        parser.addOption(help);
        parser.addOption(version);
    }
};

}  // namespace

std::optional<int> handle_info_options(int argc, char** argv) {
    QStringList args;
    for (int i = 0; i < argc; ++i) args.append(QString::fromLocal8Bit(argv[i]));
    {
        Options probe;
        // Unknown options are not errors here: they belong to Qt or to whoever started the program.
        probe.parser.parse(args);
        if (!probe.parser.isSet(probe.help) && !probe.parser.isSet(probe.version)) return std::nullopt;
    }
    // Only now an application object, for the parser's own texts; it needs no display.
    QCoreApplication app(argc, argv);
    Options options;
    options.parser.parse(QCoreApplication::arguments());
    if (options.parser.isSet(options.help)) {
        std::fputs(qPrintable(options.parser.helpText()), stdout);
    } else {
        std::fputs(qPrintable(QCoreApplication::applicationName() + ' ' +
                              QCoreApplication::applicationVersion() + '\n'),
                   stdout);
    }
    std::fflush(stdout);
    return 0;
}

}  // namespace pelch
