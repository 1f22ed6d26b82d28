#pragma once
// Writing the message view's document. A redraw hands over one plan per message (its runs of text and
// its images, already looked up and decoded); the writer turns them into the document's text, formats,
// embedded images and the view's region lists. When the view still holds what the last finished write
// left, only the messages whose plans changed are rewritten: the ones that fell out at the top are cut,
// and the part between the unchanged head and tail is replaced. That gives the same document as a full
// rebuild, at a fraction of the layout work.

#include <QImage>
#include <QList>
#include <QPixmap>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace pelch {

class MessageView;

// The view's six text styles.
enum class Tag : quint8 { user, ping, content, date, reaction, url };

// A decoded image file as the document holds it; one per version of the file.
struct EmbeddedImage {
    QImage image;
    QPixmap pixmap;  // the same image, as the document paints it
    QString name;    // the document resource that holds it; unique among the images of one view
};

// One run appended at the end of the view: text with a tag, or an embedded image.
struct Piece {
    QString text;
    Tag tag = Tag::content;
    std::shared_ptr<const EmbeddedImage> image;

    bool operator==(const Piece& o) const { return text == o.text && tag == o.tag && image == o.image; }
};

// One attachment block of a message: pieces [first, last] of its plan.
struct AttachmentPlan {
    qsizetype first = 0;
    qsizetype last = 0;
    QString attachment_id;
    std::optional<QString> path;
    bool operator==(const AttachmentPlan&) const = default;
};

// Everything one message shows, in drawing order.
struct MessagePlan {
    QString msg_id;
    QString user_id;
    QList<Piece> pieces;
    qsizetype name_piece = -1;  // the author part "[{name}] "
    QList<AttachmentPlan> attachments;
    bool operator==(const MessagePlan&) const = default;
};

struct MessageWriterState;

// Keeps what it wrote into a view between writes. UI thread only.
class MessageWriter {
public:
    MessageWriter();
    ~MessageWriter();
    MessageWriter(const MessageWriter&) = delete;
    MessageWriter& operator=(const MessageWriter&) = delete;

    // Makes `view` show `plans` (oldest first) and replaces its region and image lists. `overtaken` is
    // asked after each message written; when it says yes, writing stops after that message and false
    // is returned: the view then shows the messages written so far and the lists cover them.
    bool write(MessageView* view, const QList<MessagePlan>& plans, const std::function<bool()>& overtaken);

private:
    std::unique_ptr<MessageWriterState> state_;
};

}  // namespace pelch
