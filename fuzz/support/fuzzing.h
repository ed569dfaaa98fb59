#pragma once

#include "model/errors.h"
#include "model/interview_records.h"
#include "model/json_support.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>

// Stops the run with a crash report, and the input saved, when an invariant fails.
#define FUZZ_CHECK(condition) ((condition) ? void(0) : Fuzz::violated(#condition, __FILE__, __LINE__))

namespace Fuzz {

[[noreturn]] void violated(const char* condition, const char* file, int line);

// The input as the parsers get bytes from a file, a reply or the keyring.
QByteArray bytes(const uint8_t* data, size_t size);

// The input as text. UTF-8 as a rule; after a leading FF FE the raw UTF-16 code units
// that follow, so that lone surrogates and other strings no UTF-8 reader makes, but a
// JSON "\ud800" escape does, reach the parser too.
QString text(QByteArrayView bytes);

// The input cut at NUL bytes into exactly count fields: missing ones are empty, the
// last one keeps the rest, NUL bytes included.
QList<QByteArray> fields(QByteArrayView input, qsizetype count);

// Runs a decoder; a DecodingError is a refusal and gives absent. Any other exception
// escapes and ends the run as a crash.
template <class Decode> auto unlessRefused(Decode&& decode) -> std::optional<decltype(decode())>
{
    try {
        return decode();
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

// The record written compactly and read back, as a stored record travels; absent
// when the reader refuses what the writer wrote.
template <class Record> std::optional<Record> reread(const Record& record)
{
    return unlessRefused([&] { return Record::fromJson(Json::parseObject(Json::compact(record.toJson()))); });
}

bool sameFields(const Preparation& a, const Preparation& b);

} // namespace Fuzz
