/*
 * Turns a model's reply into highlights whose quotes were found in the candidate's own texts, and
 * converts such sets to and from JSON. decode() cuts the JSON object out of the reply, refuses it
 * whole if its structure is wrong, then drops single items that fail a check, the last being a
 * search through SourceText. The accepted set carries a fingerprint of the CV, stories and role.
 * quotesFoundIn() repeats the same search later, against texts that may have changed.
 */
#include "model/profile_highlights.h"

#include "model/errors.h"
#include "model/json_support.h"
#include "model/text.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QSet>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

const QString kUnreadable = u"Highlights weren't returned in a readable format."_s;
const QString kNoneMatched
    = u"No source-matched highlights were returned. Your uploaded CV is still available for answers."_s;

// The match is exact, case included: "skills" is not a category.
bool isCategory(const QString& category)
{
    static const QStringList categories{
        u"Experience"_s, u"Skills"_s, u"Achievements"_s, u"Education"_s, u"Other"_s};
    return categories.contains(category);
}

void appendEscaped(QByteArray& out, const QString& text)
{
    static const char hex[] = "0123456789abcdef";
    out.append('"');
    const QByteArray utf8 = text.toUtf8();
    for (const char byte : utf8) {
        // Where char is signed, a byte such as 0xC3 is negative; without the cast it would pass
        // for a control character and index hex out of range.
        const auto c = static_cast<unsigned char>(byte);
        switch (c) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '/':
            out.append("\\/");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '\t':
            out.append("\\t");
            break;
        default:
            if (c < 0x20) {
                out.append("\\u00");
                out.append(hex[c >> 4]);
                out.append(hex[c & 0xF]);
            } else {
                out.append(char(c));
            }
        }
    }
    out.append('"');
}

// One of the candidate's texts, prepared once per reply for the quote searches: a
// reply may hold thousands of elements, and a text many near matches of one quote.
class SourceText
{
public:
    explicit SourceText(const QString& text)
        : m_text(text)
    {
    }

    // Whether the text holds quote as one contiguous run of whole characters,
    // canonically equivalent sequences counting as equal.
    bool containsCanonically(const QString& quote)
    {
        if (!m_finder) {
            m_normalized = Text::canonicalForm(m_text);
            m_finder.emplace(QTextBoundaryFinder::Grapheme, m_normalized);
        }
        const QString needle = Text::canonicalForm(quote);
        // A hit counts only if both its ends fall between whole characters: a quote ending in "x"
        // is not found where the text has a combining accent on that x. The search then goes on
        // one unit later, so overlapping hits are tried too.
        for (qsizetype from = m_normalized.indexOf(needle); from >= 0;
             from = m_normalized.indexOf(needle, from + 1)) {
            if (isBoundary(from) && isBoundary(from + needle.size()))
                return true;
        }
        return false;
    }

private:
    bool isBoundary(qsizetype position)
    {
        if (position <= 0 || position >= m_normalized.size())
            return true;
        m_finder->setPosition(position);
        return m_finder->isAtBoundary();
    }

    // A reference, so the text passed in must outlive this object.
    const QString& m_text;
    QString m_normalized;
    std::optional<QTextBoundaryFinder> m_finder; // over m_normalized, made on first use
};

} // namespace

QJsonObject ProfileHighlight::toJson() const
{
    return QJsonObject{
        {u"id"_s, Json::fromUuid(id)},
        {u"source"_s, rawValue(source)},
        {u"category"_s, category},
        {u"quote"_s, quote},
    };
}

ProfileHighlight ProfileHighlight::fromJson(const QJsonObject& object)
{
    const std::optional<FactSource> source = fromRawValue<FactSource>(Json::string(object, "source"_L1));
    if (!source)
        throw DecodingError(u"unknown highlight source"_s);
    return ProfileHighlight{
        .id = Json::uuid(object, "id"_L1),
        .source = *source,
        .category = Json::string(object, "category"_L1),
        .quote = Json::string(object, "quote"_L1),
    };
}

QJsonObject ProfileHighlights::toJson() const
{
    QJsonArray list;
    for (const ProfileHighlight& item : items)
        list.append(item.toJson());
    return QJsonObject{
        {u"inputID"_s, inputID},
        {u"items"_s, list},
        {u"generatedBy"_s, generatedBy},
        {u"created"_s, Json::fromDate(created)},
    };
}

ProfileHighlights ProfileHighlights::fromJson(const QJsonObject& object)
{
    ProfileHighlights highlights{
        .inputID = Json::string(object, "inputID"_L1),
        .items = {},
        .generatedBy = Json::string(object, "generatedBy"_L1),
        .created = Json::date(object, "created"_L1),
    };
    const QJsonArray list = Json::array(object, "items"_L1);
    highlights.items.reserve(list.size());
    // An exception from one item ends the whole read, so no shortened set is returned.
    for (const QJsonValue& value : list)
        highlights.items.append(ProfileHighlight::fromJson(Json::asObject(value, "highlight"_L1)));
    return highlights;
}

// Quotes and escapes keep the three texts apart: "ab", "c" and "a", "bc" give different bytes.
QByteArray ProfileHighlights::fingerprintInput(const QString& cv, const QString& stories, const QString& role)
{
    QByteArray bytes;
    // Brackets, commas and quotes take 10 of the 16 extra bytes; the rest is room for escapes, and
    // the array grows if they need more.
    bytes.reserve(Text::utf8Size(cv) + Text::utf8Size(stories) + Text::utf8Size(role) + 16);
    bytes.append('[');
    appendEscaped(bytes, cv);
    bytes.append(',');
    appendEscaped(bytes, stories);
    bytes.append(',');
    appendEscaped(bytes, role);
    bytes.append(']');
    return bytes;
}

QString ProfileHighlights::fingerprint(const QString& cv, const QString& stories, const QString& role)
{
    const QByteArray digest
        = QCryptographicHash::hash(fingerprintInput(cv, stories, role), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex());
}

ProfileHighlights ProfileHighlights::decode(const QString& reply, const QString& cv, const QString& stories,
    const QString& role, const QString& provider)
{
    // The span runs from the first to the last brace, so a sentence or code fence around the
    // object is cut off: "Here: {...} Done" leaves "{...}".
    const qsizetype open = reply.indexOf(u'{');
    const qsizetype close = reply.lastIndexOf(u'}');
    if (open < 0 || close < 0 || close < open)
        throw KarvoError(kUnreadable);

    const QByteArray span = reply.mid(open, close - open + 1).toUtf8();
    const QJsonObject root = Json::parseObject(span); // the reader's own error passes on

    const QJsonValue list = root.value("highlights"_L1);
    if (!list.isArray())
        throw KarvoError(kUnreadable);
    const QJsonArray elements = list.toArray();
    // Checked for all elements before one is used, so a stray number at the end rejects the reply
    // even if enough good items stand before it.
    for (const QJsonValue& element : elements) {
        if (!element.isObject())
            throw KarvoError(kUnreadable);
    }

    QList<ProfileHighlight> accepted;
    QSet<QString> seen;     // accepted: reply source, newline, trimmed quote
    QSet<QString> notFound; // the same keys, for quotes their source does not hold
    SourceText cvText(cv);
    SourceText storiesText(stories);
    for (const QJsonValue& element : elements) {
        const QJsonObject item = element.toObject();
        const QJsonValue sourceValue = item.value("source"_L1);
        const QJsonValue quoteValue = item.value("quote"_L1);
        if (!sourceValue.isString() || !quoteValue.isString())
            continue;

        const QString quote = Text::trimmed(quoteValue.toString());
        const qsizetype length = Text::characterCount(quote);
        // Both limits are inclusive and apply to the trimmed quote: 12 characters pass, 11 do not.
        if (length < minimumQuoteCharacters || length > maximumQuoteCharacters)
            continue;

        const QString sourceName = sourceValue.toString();
        FactSource source;
        SourceText* sourceText = nullptr;
        if (sourceName == "cv"_L1) {
            source = FactSource::cv;
            sourceText = &cvText;
        } else if (sourceName == "story"_L1) {
            source = FactSource::story;
            sourceText = &storiesText;
        } else {
            continue;
        }

        // A quote met before is skipped without searching again: found, it was
        // accepted already; not found, it is not found now.
        const QString key = sourceName + u'\n' + Text::canonicalForm(quote);
        // The source name is part of the key, so the same quote may be accepted once from the CV
        // and once from the stories.
        if (seen.contains(key) || notFound.contains(key))
            continue;
        if (!sourceText->containsCanonically(quote)) {
            notFound.insert(key);
            continue;
        }
        seen.insert(key);

        // A missing, non-string or unknown category does not cost an item its place; it becomes
        // "Experience".
        const QJsonValue categoryValue = item.value("category"_L1);
        QString category = categoryValue.isString() ? categoryValue.toString() : u"Experience"_s;
        if (!isCategory(category))
            category = u"Experience"_s;

        accepted.append(ProfileHighlight{
            .id = QUuid::createUuid(),
            .source = source,
            .category = category,
            .quote = quote,
        });
        // Items are taken in reply order, so those after the twelfth accepted one are not looked
        // at.
        if (accepted.size() == maximumItems)
            break;
    }

    if (accepted.isEmpty())
        throw KarvoError(kNoneMatched);

    // The role enters only the fingerprint; no quote is searched for in it.
    return ProfileHighlights{
        .inputID = fingerprint(cv, stories, role),
        .items = accepted,
        .generatedBy = provider,
        .created = QDateTime::currentDateTimeUtc(),
    };
}

// Stops at the first quote that is missing. An empty set counts as found, and inputID is not
// compared here.
bool ProfileHighlights::quotesFoundIn(const QString& cv, const QString& stories) const
{
    SourceText cvText(cv);
    SourceText storiesText(stories);
    return std::ranges::all_of(items, [&](const ProfileHighlight& item) {
        SourceText& source = item.source == FactSource::cv ? cvText : storiesText;
        return source.containsCanonically(item.quote);
    });
}
