#pragma once
// What the end-to-end programs share: they find the program's widgets on screen by the theme's colours
// (it has no test hooks), drive it with xdotool and wait for what follows.

#include <QDeadlineTimer>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QtDebug>

#include <functional>
#include <optional>

namespace e2e {

inline constexpr int kStepTimeoutMs = 20000;

inline const QRgb kField = qRgb(0x2d, 0x2d, 0x2d);  // entry fields and lists of the main window

inline bool is_field(QRgb c) {
    return (c & 0xffffff) == (kField & 0xffffff);
}
inline bool is_cyan(QRgb c) {
    return qRed(c) <= 90 && qGreen(c) >= 200 && qBlue(c) >= 200;
}
inline bool is_white(QRgb c) {
    return qRed(c) >= 0xe0 && qGreen(c) >= 0xe0 && qBlue(c) >= 0xe0;
}
inline bool is_background(QRgb c) {
    return (c & 0xffffff) == 0x1e1e1e;
}
inline bool is_remove_red(QRgb c) {  // the attachment strip's remove buttons
    return (c & 0xffffff) == 0xff4444;
}

struct Run {
    int x0 = 0, x1 = -1;  // inclusive
    int length() const { return x1 - x0 + 1; }
};

// The longest run of pixels in row y (within [from, to)) that satisfy `pred`.
inline Run longest_run(const QImage& img, int y, const std::function<bool(QRgb)>& pred, int from = 0,
                       int to = -1) {
    if (to < 0) to = img.width();
    Run best, cur;
    bool in = false;
    for (int x = from; x < to; ++x) {
        if (pred(img.pixel(x, y))) {
            if (!in) cur = {x, x};
            in = true;
            cur.x1 = x;
            if (cur.length() > best.length()) best = cur;
        } else {
            in = false;
        }
    }
    return best;
}

// Bands of consecutive rows (within [y_from, y_to)) holding a run of at least `min_run` pixels that
// satisfy `pred`; each band as the rectangle of its longest run and its rows.
inline QList<QRect> bands(const QImage& img, int y_from, int y_to, int min_run,
                          const std::function<bool(QRgb)>& pred, int x_from = 0, int x_to = -1) {
    QList<QRect> out;
    std::optional<QRect> open;
    for (int y = y_from; y < y_to; ++y) {
        const Run r = longest_run(img, y, pred, x_from, x_to);
        if (r.length() >= min_run) {
            if (!open) open = QRect(r.x0, y, r.length(), 1);
            open->setBottom(y);
            if (r.length() > open->width()) {
                open->setLeft(r.x0);
                open->setRight(r.x1);
            }
        } else if (open) {
            out.append(*open);
            open.reset();
        }
    }
    if (open) out.append(*open);
    return out;
}

// The lowest pixel in `area` that satisfies `pred`.
inline std::optional<QPoint> lowest(const QImage& img, const QRect& area,
                                    const std::function<bool(QRgb)>& pred) {
    const QRect a = area.intersected(img.rect());
    for (int y = a.bottom(); y >= a.top(); --y)
        for (int x = a.left(); x <= a.right(); ++x)
            if (pred(img.pixel(x, y))) return QPoint(x, y);
    return std::nullopt;
}

inline QString run_tool(const QStringList& args, int* exit_code = nullptr) {
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    if (!p.waitForFinished(10000)) qWarning() << "xdotool did not finish:" << args;
    if (exit_code) *exit_code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

inline bool wait_until(const std::function<bool()>& condition, int timeout_ms = kStepTimeoutMs) {
    QDeadlineTimer deadline(timeout_ms);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QTest::qWait(50);
    }
    return true;
}

}  // namespace e2e
