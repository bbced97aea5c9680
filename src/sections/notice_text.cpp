#include "sections/notice_text.h"

#include <QFont>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>

#include "common/code_points.h"

namespace notice_text {

namespace {

// Markup longer than this is cut before it is even parsed; the characters it shows are far
// fewer than its tags and styles.
constexpr int MAX_MARKUP_CHARACTERS = 8 * MAX_SHOWN_CHARACTERS;

const QString NOTE = QStringLiteral("……（公告过长，其余部分未显示）");

// A document that loads nothing: every picture and style sheet its markup names stays unread.
class DocumentWithoutResources : public QTextDocument {
public:
    bool asked_for_a_resource = false;

protected:
    QVariant loadResource(int, const QUrl &) override
    {
        asked_for_a_resource = true;
        return QVariant();
    }
};

// Whether any format of the document names a picture to load: an image, or a background
// picture of a character, block, frame, table or cell.
bool names_resources(const QTextDocument &document)
{
    for (const QTextFormat &format : document.allFormats()) {
        if (format.hasProperty(QTextFormat::BackgroundImageUrl))
            return true;
        if (format.isImageFormat() && !format.toImageFormat().name().isEmpty())
            return true;
    }
    return false;
}

template <typename Format>
Format without_background_picture(Format format)
{
    format.clearProperty(QTextFormat::BackgroundImageUrl);
    return format;
}

void strip_frame(QTextFrame *frame)
{
    frame->setFrameFormat(without_background_picture(frame->frameFormat()));
    if (auto *table = qobject_cast<QTextTable *>(frame)) {
        for (int row = 0; row < table->rows(); ++row) {
            for (int column = 0; column < table->columns(); ++column) {
                QTextTableCell cell = table->cellAt(row, column);
                cell.setFormat(without_background_picture(cell.format()));
            }
        }
    }
    for (QTextFrame *child : frame->childFrames())
        strip_frame(child);
}

// Removes every picture from the document, and every background picture from its formats.
void strip_resources(QTextDocument &document)
{
    QList<QPair<int, int>> images;  // position and length
    QList<QPair<int, int>> backgrounds;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        QTextCursor cursor(block);
        cursor.setBlockFormat(without_background_picture(block.blockFormat()));
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            if (fragment.charFormat().isImageFormat())
                images.append({fragment.position(), fragment.length()});
            else if (fragment.charFormat().hasProperty(QTextFormat::BackgroundImageUrl))
                backgrounds.append({fragment.position(), fragment.length()});
        }
    }
    for (const auto &range : backgrounds) {
        QTextCursor cursor(&document);
        cursor.setPosition(range.first);
        cursor.setPosition(range.first + range.second, QTextCursor::KeepAnchor);
        cursor.setCharFormat(without_background_picture(cursor.charFormat()));
    }
    for (int i = images.size() - 1; i >= 0; --i) {
        QTextCursor cursor(&document);
        cursor.setPosition(images[i].first);
        cursor.setPosition(images[i].first + images[i].second, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    strip_frame(document.rootFrame());
}

// The markup cut to at most `limit` characters, never inside a tag.
QString cut_markup(const QString &markup, int limit)
{
    QString cut = markup.left(limit);
    const int open = cut.lastIndexOf(QLatin1Char('<'));
    if (open > cut.lastIndexOf(QLatin1Char('>')))
        cut.truncate(open);
    return cut;
}

// The document cut to MAX_SHOWN_CHARACTERS, with the note in a paragraph of its own when it
// was cut here or before.
void cut_document(QTextDocument &document, bool cut_before)
{
    QTextCursor cursor(&document);
    const int length = document.characterCount() - 1;  // without the final paragraph separator
    bool cut = cut_before;
    if (length > MAX_SHOWN_CHARACTERS) {
        int end = MAX_SHOWN_CHARACTERS;
        if (document.characterAt(end).isLowSurrogate())
            --end;
        cursor.setPosition(end);
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        cut = true;
    }
    if (!cut)
        return;
    cursor.movePosition(QTextCursor::End);
    cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    cursor.insertText(NOTE, QTextCharFormat());
}

QString shown_markup(const QString &markup, const QFont &font)
{
    const bool cut_before = markup.size() > MAX_MARKUP_CHARACTERS;
    DocumentWithoutResources document;
    document.setDefaultFont(font);
    document.setHtml(cut_before ? cut_markup(markup, MAX_MARKUP_CHARACTERS) : markup);
    const bool too_long = document.characterCount() - 1 > MAX_SHOWN_CHARACTERS;
    if (!cut_before && !too_long && !document.asked_for_a_resource && !names_resources(document))
        return markup;  // the common case: shown exactly as the catalogue wrote it

    strip_resources(document);
    cut_document(document, cut_before);
    const QString rewritten = document.toHtml();

    // Whatever the rewriting missed shows when the result is read again; then only the words go.
    DocumentWithoutResources check;
    check.setDefaultFont(font);
    check.setHtml(rewritten);
    if (!check.asked_for_a_resource && !names_resources(check))
        return rewritten;
    return Qt::convertFromPlainText(document.toPlainText());
}

QString shown_plain_text(const QString &text)
{
    if (text.size() <= MAX_SHOWN_CHARACTERS || code_points::count(text) <= MAX_SHOWN_CHARACTERS)
        return text;
    return code_points::first(text, MAX_SHOWN_CHARACTERS) + QStringLiteral("\n\n") + NOTE;
}

}  // namespace

QString shown(const QString &notice, const QFont &font)
{
    // The label's own test for its automatic text format.
    return Qt::mightBeRichText(notice) ? shown_markup(notice, font) : shown_plain_text(notice);
}

}  // namespace notice_text
