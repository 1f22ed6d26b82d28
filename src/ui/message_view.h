#pragma once
// The message view: a read-only rich text view with the named text styles ("tags") that the
// rendering applies to runs of text.

#include <QHash>
#include <QString>
#include <QTextCharFormat>
#include <QTextEdit>

namespace pelch {

class MessageView : public QTextEdit {
    Q_OBJECT
public:
    explicit MessageView(QWidget* parent = nullptr);

    // "user", "ping", "content", "date", "reaction", "url".
    QHash<QString, QTextCharFormat> tags;
    // The format of a tag; an unknown name gives the plain format.
    QTextCharFormat tag(const QString& name) const { return tags.value(name); }

    QSize sizeHint() const override;
};

}  // namespace pelch
