#pragma once

#include <QByteArray>
#include <QList>
#include <QStringList>

// A PDF made here, one list of lines per page. The font shapes "ffi", "fi", "fl" as
// ligature glyphs of its own accord, as word processors do. Needs a GUI application.
QByteArray pdfWithPages(const QList<QStringList>& pages);
