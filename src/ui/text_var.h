#pragma once

#include <QObject>
#include <QString>

namespace pelch {

// A text that labels show and the client writes (UI thread only).
class TextVar : public QObject {
    Q_OBJECT
public:
    explicit TextVar(QString initial = {}, QObject* parent = nullptr)
        : QObject(parent), value_(std::move(initial)) {}
    const QString& get() const { return value_; }
    void set(const QString& v) {
        if (v == value_) return;
        value_ = v;
        emit changed(value_);
    }

signals:
    void changed(const QString& value);

private:
    QString value_;
};

}  // namespace pelch
