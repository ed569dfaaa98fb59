/*
 * Draws lines of text into a PDF held in memory.
 */
#include "support/sample_pdf.h"

#include <QBuffer>
#include <QPainter>
#include <QPdfWriter>

using namespace Qt::StringLiterals;

QByteArray pdfWithPages(const QList<QStringList>& pages)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        // This scope ends the painter, then the writer, before the buffer is read; the PDF is
        // complete only once painting has ended.
        QPdfWriter writer(&buffer);
        QPainter painter(&writer);
        QFont font(u"DejaVu Sans"_s);
        font.setPointSize(14);
        painter.setFont(font);
        for (qsizetype page = 0; page < pages.size(); ++page) {
            // The first page is already open when painting begins.
            if (page > 0)
                writer.newPage();
            int y = 400;
            for (const QString& line : pages[page]) {
                painter.drawText(QPointF(400, y), line);
                y += 400;
            }
        }
    }
    return buffer.data();
}
