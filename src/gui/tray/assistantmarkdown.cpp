/*
 * Renders an answer from GitHub-flavoured Markdown to HTML through a QTextDocument, which reads
 * raw HTML as plain text. Every image fragment is deleted before export, so no image reference
 * reaches the output.
 */
#include "tray/assistantmarkdown.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace TWC::AssistantMarkdown {

QString toHtml(const QString &markdown)
{
    QTextDocument document;
    document.setMarkdown(markdown, QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub | QTextDocument::MarkdownNoHTML));
    // Back to front, so that removing one image leaves the positions of the earlier ones.
    QList<QPair<int, int>> images;
    // Positions are gathered in a first pass; removing text while walking the blocks would
    // invalidate the block and fragment iterators.
    for (auto block = document.begin(); block != document.end(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const auto fragment = it.fragment();
            if (fragment.isValid() && fragment.charFormat().isImageFormat()) {
                images.append({ fragment.position(), fragment.length() });
            }
        }
    }
    for (auto it = images.crbegin(); it != images.crend(); ++it) {
        QTextCursor cursor(&document);
        cursor.setPosition(it->first);
        cursor.setPosition(it->first + it->second, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    return document.toHtml();
}

} // namespace TWC::AssistantMarkdown
