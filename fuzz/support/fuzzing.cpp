/*
 * Turns the fuzzer's raw bytes into byte arrays, fields and texts, and stops the process when a
 * check fails. A harness copies the input, may split it at NUL bytes, then reads each field as
 * text. Nothing is kept between calls.
 */
#include "fuzz/support/fuzzing.h"

#include <cstdio>

namespace Fuzz {

void violated(const char* condition, const char* file, int line)
{
    std::fprintf(stderr, "Invariant failed: %s (%s:%d)\n", condition, file, line);
    std::fflush(stderr);
    __builtin_trap();
}

QByteArray bytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

QString text(QByteArrayView bytes)
{
    // After this mark the units are taken as they are, so lone surrogates survive, which UTF-8
    // decoding would replace. Bytes 41 D8 give 0xD841; an odd last byte is dropped.
    if (bytes.startsWith("\xFF\xFE")) {
        QString units;
        units.reserve((bytes.size() - 2) / 2);
        for (qsizetype i = 2; i + 1 < bytes.size(); i += 2)
            units.append(QChar(char16_t(quint8(bytes[i]) | (quint8(bytes[i + 1]) << 8))));
        return units;
    }
    return QString::fromUtf8(bytes);
}

QList<QByteArray> fields(QByteArrayView input, qsizetype count)
{
    QList<QByteArray> result;
    // Stops one short of count, so the last field keeps any further NULs.
    while (result.size() + 1 < count) {
        const qsizetype end = input.indexOf('\0');
        if (end < 0)
            break;
        result.append(input.first(end).toByteArray());
        input = input.sliced(end + 1);
    }
    result.append(input.toByteArray());
    while (result.size() < count)
        result.append(QByteArray());
    return result;
}

bool sameFields(const Preparation& a, const Preparation& b)
{
    return a.cv == b.cv && a.role == b.role && a.stories == b.stories && a.review == b.review
        && a.highlights == b.highlights;
}

} // namespace Fuzz
