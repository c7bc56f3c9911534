#include "screens/components/text_lines.h"

#include <QQuickTextDocument>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>

namespace brimlo {

void TextLines::setLineHeight(QQuickTextDocument *document, double factor) {
    if (!document || !document->textDocument())
        return;
    QTextBlockFormat format;
    format.setLineHeight(factor * 100, QTextBlockFormat::ProportionalHeight);
    // Block by block: moving a cursor across the document would lay it out before the item can.
    // Blocks that already have it are left alone: every change makes the text item report a
    // text change, and the view calls this again on each one.
    for (QTextBlock block = document->textDocument()->begin(); block.isValid(); block = block.next()) {
        const QTextBlockFormat current = block.blockFormat();
        if (current.lineHeightType() == QTextBlockFormat::ProportionalHeight
            && qFuzzyCompare(current.lineHeight(), format.lineHeight()))
            continue;
        QTextCursor(block).mergeBlockFormat(format);
    }
}

} // namespace brimlo

#include "moc_text_lines.cpp"
