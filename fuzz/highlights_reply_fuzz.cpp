// A model's highlights reply checked against the candidate's texts.
// Input: reply NUL cv NUL stories NUL role, each text as Fuzz::text reads it.
// fuzz-options: -max_len=32768 -dict=json.dict

#include "fuzz/support/fuzzing.h"

#include "model/errors.h"
#include "model/profile_highlights.h"
#include "model/text.h"

#include <QSet>
#include <QStringList>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

const QString kUnreadable = u"Highlights weren't returned in a readable format."_s;
const QString kNoneMatched
    = u"No source-matched highlights were returned. Your uploaded CV is still available for answers."_s;
const QString kProvider = u"Groq"_s;

bool isLowerHex(const QString& text)
{
    return std::all_of(text.begin(), text.end(),
        [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); });
}

void checkAccepted(const ProfileHighlights& set, const QString& reply, const QString& cv,
    const QString& stories, const QString& role)
{
    static const QStringList categories{
        u"Experience"_s, u"Skills"_s, u"Achievements"_s, u"Education"_s, u"Other"_s};

    // Something between the first "{" and the last "}" was read.
    const qsizetype open = reply.indexOf(u'{');
    FUZZ_CHECK(open >= 0 && reply.lastIndexOf(u'}') > open);

    FUZZ_CHECK(!set.items.isEmpty() && set.items.size() <= ProfileHighlights::maximumItems);
    FUZZ_CHECK(set.inputID == ProfileHighlights::fingerprint(cv, stories, role));
    FUZZ_CHECK(set.inputID.size() == 64 && isLowerHex(set.inputID));
    FUZZ_CHECK(set.generatedBy == kProvider);
    FUZZ_CHECK(set.created.isValid());

    QSet<QUuid> ids;
    QSet<QString> quotes;
    for (const ProfileHighlight& item : set.items) {
        FUZZ_CHECK(!item.id.isNull() && !ids.contains(item.id));
        ids.insert(item.id);
        FUZZ_CHECK(categories.contains(item.category));

        FUZZ_CHECK(item.quote == Text::trimmed(item.quote));
        const qsizetype length = Text::characterCount(item.quote);
        FUZZ_CHECK(length >= ProfileHighlights::minimumQuoteCharacters
            && length <= ProfileHighlights::maximumQuoteCharacters);

        // Found in its own source, canonically equivalent forms counting as equal.
        const QString& source = item.source == FactSource::cv ? cv : stories;
        FUZZ_CHECK(source.normalized(QString::NormalizationForm_C)
                       .contains(item.quote.normalized(QString::NormalizationForm_C)));

        const QString key = rawValue(item.source) + u'\n' + item.quote;
        FUZZ_CHECK(!quotes.contains(key));
        quotes.insert(key);
    }

    // A set kept with a preparation stays only while its quotes are found in the texts;
    // the texts it came from must keep it.
    FUZZ_CHECK(set.quotesFoundIn(cv, stories));

    // A set travels inside preparations and profiles: it must read back unchanged.
    const std::optional<ProfileHighlights> again = Fuzz::reread(set);
    FUZZ_CHECK(again && *again == set);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QList<QByteArray> parts = Fuzz::fields(Fuzz::bytes(data, size), 4);
    const QString reply = Fuzz::text(parts[0]);
    const QString cv = Fuzz::text(parts[1]);
    const QString stories = Fuzz::text(parts[2]);
    const QString role = Fuzz::text(parts[3]);

    std::optional<ProfileHighlights> set;
    try {
        set = ProfileHighlights::decode(reply, cv, stories, role, kProvider);
    } catch (const KarvoError& error) {
        FUZZ_CHECK(error.message() == kUnreadable || error.message() == kNoneMatched);
        if (reply.indexOf(u'{') < 0 || reply.lastIndexOf(u'}') < reply.indexOf(u'{'))
            FUZZ_CHECK(error.message() == kUnreadable);
    } catch (const DecodingError&) {
        // The span between the braces is not JSON: the reader's own error.
    }
    if (set)
        checkAccepted(*set, reply, cv, stories, role);
    return 0;
}
